#pragma once
// Events for the page: the listener table the page fills through `plugin:event|listen`, and the queue that
// carries events from any thread to the main thread in order, delivered in batches.
#include <cstdint>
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
    // Runs one batch of page script on the main thread.
    using Deliver = std::function<void(std::string script)>;

    // About 64 KiB of script per page call: the measured rate there is far above what a terminal needs.
    static constexpr std::size_t kBatchBytes = 64 * 1024;

    EventHub(std::string window_label, Wake wake, Deliver deliver);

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
};

} // namespace kc::shell
