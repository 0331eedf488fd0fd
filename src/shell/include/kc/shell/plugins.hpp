#pragma once
// The shell module commands ("plugin:…") this shell provides, after the grant has allowed them.
#include <string_view>

#include "kc/bridge/bridge.hpp"
#include "kc/shell/config.hpp"
#include "kc/shell/events.hpp"
#include "kc/shell/grant.hpp"

namespace kc::shell {

class PluginHost {
public:
    PluginHost(const Config& config, ScopeDirs dirs, EventHub& events)
        : config_(config), dirs_(std::move(dirs)), events_(events) {}

    // Main thread. The call has passed resolve_access. Granted commands that this shell does not provide
    // answer an error saying so.
    bridge::Outcome call(std::string_view command, const json::Value& args);

    static bool provided(std::string_view command);

private:
    bridge::Outcome event_command(std::string_view name, const json::Value& args);
    bridge::Outcome fs_command(std::string_view name, const json::Value& args);

    const Config& config_;
    ScopeDirs dirs_;
    EventHub& events_;
};

} // namespace kc::shell
