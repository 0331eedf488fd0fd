/*
 * Carries events from any thread to the page's listeners as batches of script calls. Emitting puts
 * an event in a queue under the mutex and wakes the owner once; drain moves the queue to a
 * backlog, writes one dispatch call per matching listener and hands the script over. When pacing
 * is on, delivered must follow each delivery, as it frees a slot and drains again. Listeners,
 * backlog and in-flight count are used without the lock, so the calls touching them must not
 * overlap.
 */
#include "kc/shell/events.hpp"

#include "kc/protocol/json_writer.hpp"
#include "kc/shell/page_bridge.hpp"

namespace kc::shell {

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_'))
            return false;
    return true;
}

EventHub::EventHub(std::string window_label, Wake wake, Deliver deliver, int paced)
    : label_(std::move(window_label)), wake_(std::move(wake)), deliver_(std::move(deliver)), paced_(paced) {}

std::uint64_t EventHub::listen(std::string event, std::optional<std::string> target, std::uint64_t handler) {
    std::uint64_t id = next_id_++;
    listeners_.emplace(id, Listener{std::move(event), std::move(target), handler});
    return id;
}

bool EventHub::unlisten(std::string_view event, std::uint64_t id) {
    auto it = listeners_.find(id);
    // The id alone is not enough: the event name must match as well.
    if (it == listeners_.end() || it->second.event != event) return false;
    listeners_.erase(it);
    return true;
}

void EventHub::clear_listeners() {
    listeners_.clear();
    in_flight_ = 0; // a new page: what the old one had not answered never holds it back
}
std::size_t EventHub::listener_count() const { return listeners_.size(); }

void EventHub::emit(std::string_view event, std::string payload_json) {
    emit_to(std::nullopt, event, std::move(payload_json));
}

void EventHub::emit_to(std::optional<std::string> target, std::string_view event, std::string payload_json) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::move(target), std::string(event), std::move(payload_json)});
        // Only the first event after a drain wakes; later ones ride along with it.
        if (!scheduled_) scheduled_ = wake = true;
    }
    // Called after the lock is released, so the callback may itself emit or drain.
    if (wake && wake_) wake_();
}

void EventHub::drain() {
    {
        std::lock_guard lock(mutex_);
        for (auto& e : queue_) backlog_.push_back(std::move(e));
        queue_.clear();
        // Cleared under the same lock that empties the queue, so an event arriving from now on
        // wakes again.
        scheduled_ = false;
    }
    const std::string call = "window." + std::string(kBridgeGlobal) + ".dispatch(";
    // With paced_ at 2, a third script waits in the backlog until delivered is called; 0 means no
    // limit.
    while (!backlog_.empty() && (paced_ == 0 || in_flight_ < paced_)) {
        std::string script;
        while (!backlog_.empty() && script.size() < kBatchBytes) {
            Pending e = std::move(backlog_.front());
            backlog_.pop_front();
            if (!targets_us(e.target)) continue;
            for (const auto& [id, l] : listeners_) {
                if (l.event != e.event || !targets_us(l.target)) continue;
                // JSON is a subset of the script language, so the payload goes in as it is.
                script += call;
                script += std::to_string(l.handler);
                script += ",{\"event\":";
                json::append_escaped(script, e.event);
                script += ",\"id\":";
                script += std::to_string(id);
                script += ",\"payload\":";
                script += e.payload;
                script += "});\n";
            }
        }
        // No listener wanted these events, so no slot is taken for them.
        if (script.empty()) continue;
        if (paced_) ++in_flight_;
        deliver_(std::move(script));
    }
}

void EventHub::delivered() {
    if (in_flight_ > 0) --in_flight_;
    drain();
}

} // namespace kc::shell
