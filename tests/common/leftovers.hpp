#pragma once
// Ends the ssh processes a test left behind in a folder of its own. A shared connection's master outlives the
// command that started it (it persists for minutes): its title names its socket ("ssh: <socket> [mux]"), so the
// masters whose sockets lie in the folder are found even once the folder is gone. Other ssh processes are found
// by the TMPDIR or HOME they were started with. (A master whose socket went to /tmp/vl-<uid>, for a TMPDIR too
// long for a socket address, is ended by the test run, which knows it by its working directory.)
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>

namespace kc::test {

inline void end_ssh_started_in(const std::string& folder) {
    if (folder.empty() || folder == "/") return;
    auto inside = [&](std::string_view value) {
        return value == folder || (value.size() > folder.size() && value.starts_with(folder) &&
                                   value[folder.size()] == '/');
    };
    DIR* proc = ::opendir("/proc");
    if (!proc) return;
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end || pid == ::getpid()) continue;
        const std::string base = std::string("/proc/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string name;
        if (!std::getline(comm, name) || name != "ssh") continue;
        std::ifstream title_file(base + "/cmdline", std::ios::binary);
        std::string title((std::istreambuf_iterator<char>(title_file)), std::istreambuf_iterator<char>());
        if (title.starts_with("ssh: ") && title.ends_with(" [mux]") &&
            inside(std::string_view(title).substr(5, title.size() - 11))) {
            ::kill(static_cast<pid_t>(pid), SIGTERM);
            continue;
        }
        std::ifstream env_file(base + "/environ", std::ios::binary);
        const std::string env((std::istreambuf_iterator<char>(env_file)), std::istreambuf_iterator<char>());
        for (std::size_t at = 0; at < env.size();) {
            const std::size_t stop = std::min(env.find('\0', at), env.size());
            const std::string_view entry(env.data() + at, stop - at);
            if ((entry.starts_with("TMPDIR=") && inside(entry.substr(7))) ||
                (entry.starts_with("HOME=") && inside(entry.substr(5)))) {
                ::kill(static_cast<pid_t>(pid), SIGTERM);
                break;
            }
            at = stop + 1;
        }
    }
    ::closedir(proc);
}

} // namespace kc::test
