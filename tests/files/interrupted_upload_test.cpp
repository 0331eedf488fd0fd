// A save or upload whose ssh child is killed midway leaves the target as it was, and no temp file behind.
#include <signal.h>

#include <chrono>
#include <future>
#include <thread>

#include "kc/app/core.hpp"
#include "kc/bridge/bridge.hpp"
#include "remote_fixture.hpp"

namespace fs = std::filesystem;

namespace {

// Our own child processes named `ssh`.
std::vector<pid_t> ssh_children() {
    std::vector<pid_t> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = kc::test::read_file(e.path() / "stat");
        auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::string comm = stat.substr(open + 1, close - open - 1);
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (comm == "ssh" && ppid == getpid()) out.push_back(std::stoi(name));
    }
    return out;
}

std::optional<fs::path> partial_file(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".kc-part-") != std::string::npos) return e.path();
    return std::nullopt;
}

kc::json::Value text_value(std::string s) {
    kc::json::Value v;
    v.type = kc::json::Value::Type::String;
    v.s = std::move(s);
    return v;
}

// Runs one writing command with a 48 MiB payload and kills its ssh child while the bytes are arriving.
void interrupt_write(const std::string& command, const std::string& path_key, const std::string& data_key,
                     std::string payload) {
    KC_REQUIRE_SSHD_TARGET(t);
    kc::test::KcCall kc;
    auto id = kc.save_key_server(t);
    kc::test::RemoteScratch s(t);
    s.write("target", "original content");

    kc::json::Value args;
    args.type = kc::json::Value::Type::Object;
    args.members.emplace_back("serverId", text_value(id));
    args.members.emplace_back(path_key, text_value((s.dir / "target").string()));
    args.members.emplace_back(data_key, text_value(std::move(payload)));

    auto state = kc::app::open_state(kc.data_dir());
    ASSERT_TRUE(state) << state.error();
    kc::runtime::WorkerPool pool(2);
    kc::bridge::CommandTable table;
    kc::app::register_commands(table);
    kc::bridge::Context ctx{*state, nullptr, &pool};
    std::promise<kc::bridge::Answer> answered;
    auto fut = answered.get_future();
    ASSERT_TRUE(kc::bridge::dispatch(table, ctx, command, {std::move(args), false},
                                     [&](kc::bridge::Answer a) { answered.set_value(std::move(a)); }));

    // Wait until bytes are arriving in the temp file, then kill the transfer's ssh.
    bool killed = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!killed && std::chrono::steady_clock::now() < deadline &&
           fut.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        auto part = partial_file(s.dir);
        std::error_code ec;
        if (part && fs::file_size(*part, ec) > 0 && !ec) {
            for (pid_t p : ssh_children()) killed |= ::kill(p, SIGKILL) == 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(killed) << "the transfer ended before it could be interrupted";
    auto answer = fut.get();
    pool.stop();
    EXPECT_FALSE(answer.ok);
    EXPECT_FALSE(answer.json.empty());
    EXPECT_EQ(kc::test::read_file(s.dir / "target"), "original content");
    // The command removes its temp file once the transfer failed.
    for (int k = 0; k < 300 && partial_file(s.dir); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(partial_file(s.dir));
}

} // namespace

TEST(RemoteFiles, InterruptedUploadLeavesTheOriginal) {
    // 48 MiB of 'A' bytes ("QUFB" in Base64): large enough that the transfer is still running when we cut it.
    std::string b64;
    b64.reserve(64u << 20);
    for (std::size_t k = 0; k < (16u << 20); ++k) b64 += "QUFB";
    interrupt_write("upload_file_content", "remotePath", "base64Data", std::move(b64));
}

TEST(RemoteFiles, InterruptedSaveLeavesTheOriginal) {
    interrupt_write("save_file_content", "filePath", "content", std::string(48u << 20, 'A'));
}
