#pragma once
// The shell module commands ("plugin:…") this shell provides, after the grant has allowed them.
#include <filesystem>
#include <sys/stat.h>
#include <string_view>
#include <vector>

#include "kc/bridge/bridge.hpp"
#include "kc/shell/config.hpp"
#include "kc/shell/events.hpp"
#include "kc/shell/grant.hpp"

namespace kc::shell {

class PluginHost {
public:
    // `private_files` stay out of the page's reach even inside the scope.
    PluginHost(const Config& config, ScopeDirs dirs, EventHub& events,
               std::vector<std::filesystem::path> private_files = {})
        : config_(config), dirs_(std::move(dirs)), events_(events), private_files_(std::move(private_files)) {}

    // The call has passed resolve_access. Event and app commands run on the main thread; file commands
    // (touches_files) on any thread, since they read only what is fixed at construction. Granted commands
    // that this shell does not provide answer an error saying so.
    bridge::Outcome call(std::string_view command, const json::Value& args);

    static bool provided(std::string_view command);
    // A file-system command this shell provides: it may wait on the disk, so it belongs off the main loop.
    static bool touches_files(std::string_view command);

private:
    bridge::Outcome event_command(std::string_view name, const json::Value& args);
    bridge::Outcome fs_command(std::string_view name, const json::Value& args);
    bool is_private(const std::filesystem::path& canonical, const struct stat* opened) const;

    const Config& config_;
    ScopeDirs dirs_;
    EventHub& events_;
    std::vector<std::filesystem::path> private_files_;
};

} // namespace kc::shell
