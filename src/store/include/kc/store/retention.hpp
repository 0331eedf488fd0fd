#pragma once
// Keeps the metrics history to the days the settings ask for, so the file stops growing.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "kc/store/database.hpp"

namespace kc::store {

struct PruneStats {
    std::size_t deleted = 0;
    std::size_t batches = 0;
    std::chrono::nanoseconds longest_batch{0};
};

// Deletes the samples older than `days` days before `now` (0 keeps everything), one short batch at a time
// with the store's lock released in between, so a command never waits long behind it. Stops early once
// `cancel` is set.
Result<PruneStats> prune_metrics(Database& db, std::uint32_t days, Instant now, std::size_t batch = 500,
                                 std::chrono::milliseconds pause = std::chrono::milliseconds(2),
                                 const std::atomic<bool>* cancel = nullptr);

// Prunes once when started and then every `every`, reading the retention setting each time.
class MetricsRetention {
public:
    explicit MetricsRetention(std::shared_ptr<Database> db, std::chrono::seconds every = std::chrono::hours(1));
    ~MetricsRetention();
    MetricsRetention(const MetricsRetention&) = delete;
    MetricsRetention& operator=(const MetricsRetention&) = delete;

    // How many rounds have finished; for tests.
    std::size_t rounds() const;

private:
    void loop();

    std::shared_ptr<Database> db_;
    std::chrono::seconds every_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::atomic<bool> stop_{false};
    std::size_t rounds_ = 0;
    std::thread thread_;
};

} // namespace kc::store
