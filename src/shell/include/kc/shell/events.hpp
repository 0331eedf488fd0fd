#pragma once
// Events for the page: the listener table the page fills through `plugin:event|listen`, and the queue that
// carries events from any thread to the main thread in order, delivered in batches.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kc/runtime/pool.hpp"

namespace kc::shell {

// Event names the page may use: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name);

struct Listener {
    std::string event;
    std::optional<std::string> target; // a window label; none = any window
    std::uint64_t handler;             // the page callback id
};

class EventHub : public runtime::EventSink {
public:
    // Called (from any thread) when the queue goes from empty to non-empty; it must arrange for drain()
    // to run on the main thread.
    using Wake = std::function<void()>;
    // Runs one batch of page script on the main thread. A paced hub expects delivered() once the page has run it.
    using Deliver = std::function<void(std::string script)>;

    // Script per page call. Each call costs the page a fixed share, so a busy stream goes in few, large calls.
    static constexpr std::size_t kBatchBytes = 256 * 1024;

    // `paced` > 0: at most that many batches are out at the page at once; what arrives meanwhile waits and
    // goes together in the next batch, so the page's cost per call is shared by more output.
    EventHub(std::string window_label, Wake wake, Deliver deliver, int paced = 0);

    // Main thread: the listener table.
    std::uint64_t listen(std::string event, std::optional<std::string> target, std::uint64_t handler);
    bool unlisten(std::string_view event, std::uint64_t id);
    void clear_listeners(); // a new page: the old page's callbacks are gone
    std::size_t listener_count() const;

    // Any thread. `payload_json` must be one JSON value. `target` none = every window.
    void emit(std::string_view event, std::string payload_json) override;
    void emit_to(std::optional<std::string> target, std::string_view event, std::string payload_json);

    // Main thread: hands every queued event to its listeners, in order, in batches of about kBatchBytes.
    void drain();
    // Main thread, paced hub: the page has run one delivered batch.
    void delivered();

private:
    struct Pending {
        std::optional<std::string> target;
        std::string event;
        std::string payload;
    };
    bool targets_us(const std::optional<std::string>& t) const { return !t || *t == label_; }

    std::string label_;
    Wake wake_;
    Deliver deliver_;
    std::map<std::uint64_t, Listener> listeners_; // main thread only
    std::uint64_t next_id_ = 1;
    mutable std::mutex mutex_;
    std::vector<Pending> queue_;
    bool scheduled_ = false;
    std::deque<Pending> backlog_; // main thread: taken from the queue, not yet sent
    int paced_ = 0;
    int in_flight_ = 0;
};

} // namespace kc::shell
