#include "kc/store/retention.hpp"

#include <cstdio>

namespace kc::store {

Result<PruneStats> prune_metrics(Database& db, std::uint32_t days, Instant now, std::size_t batch,
                                 std::chrono::milliseconds pause, const std::atomic<bool>* cancel) {
    PruneStats stats;
    if (days == 0) return stats;
    const Instant cutoff{now.secs - static_cast<std::int64_t>(days) * 86400, 0};
    auto timed = [&](auto&& step) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = step();
        const auto took = std::chrono::steady_clock::now() - t0;
        ++stats.batches;
        if (took > stats.longest_batch) stats.longest_batch = took;
        return r;
    };
    // The bulk goes oldest first by row id, which touches neighbouring pages only; it stops at the first
    // window with nothing old in it.
    std::int64_t from = 0;
    for (;;) {
        if (cancel && cancel->load()) return stats;
        auto step = timed([&] { return db.prune_metrics_window(from, cutoff, batch); });
        if (!step) return std::unexpected(step.error());
        stats.deleted += step->deleted;
        if (step->deleted == 0 || !step->next) break;
        from = *step->next;
        std::this_thread::sleep_for(pause);
    }
    // Then whatever stands out of time order (a clock set back), found through each server's time index.
    auto ids = db.server_ids();
    if (!ids) return std::unexpected(ids.error());
    for (const auto& id : *ids) {
        for (;;) {
            if (cancel && cancel->load()) return stats;
            auto n = timed([&] { return db.prune_metrics_batch(id, cutoff, batch); });
            if (!n) return std::unexpected(n.error());
            stats.deleted += *n;
            if (*n < batch) break;
            // Lets a waiting command have the store before the next batch.
            std::this_thread::sleep_for(pause);
        }
    }
    return stats;
}

MetricsRetention::MetricsRetention(std::shared_ptr<Database> db, std::chrono::seconds every)
    : db_(std::move(db)), every_(every) {
    thread_ = std::thread([this] { loop(); });
}

MetricsRetention::~MetricsRetention() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::size_t MetricsRetention::rounds() const {
    std::lock_guard lock(mu_);
    return rounds_;
}

void MetricsRetention::loop() {
    for (;;) {
        if (stop_) return;
        auto settings = db_->get_settings();
        if (settings) {
            if (auto r = prune_metrics(*db_, settings->metrics_retention_days, Instant::now(), 500,
                                          std::chrono::milliseconds(2), &stop_);
                !r)
                std::fprintf(stderr, "Pruning the metrics history failed: %s\n", r.error().c_str());
        }
        std::unique_lock lock(mu_);
        ++rounds_;
        cv_.notify_all();
        if (cv_.wait_for(lock, every_, [this] { return stop_.load(); })) return;
    }
}

} // namespace kc::store
