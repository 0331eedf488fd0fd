// An upload whose connection drops after a tenth, a half or nearly all of its bytes, and a file one byte
// over the limit: the target stays as it was, no temp file is left, and the answer says why.
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include "kc/app/core.hpp"
#include "kc/bridge/bridge.hpp"
#include "remote_fixture.hpp"

namespace fs = std::filesystem;

namespace {

bool has_partial_files(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().find("kc-part-") != std::string::npos) return true;
    return false;
}

kc::json::Value text_value(std::string s) {
    kc::json::Value v;
    v.type = kc::json::Value::Type::String;
    v.s = std::move(s);
    return v;
}

// A stand-in `ssh` first on the PATH: the first call after `cut` holds a byte count passes that many bytes
// of its input on to the real ssh and then kills it, as a dropped connection would; every other call is the
// real ssh.
struct CuttingSsh {
    fs::path dir, cut;
    std::string old_path;
    CuttingSsh() {
        char tmpl[] = "/tmp/kc-cutssh-XXXXXX";
        dir = mkdtemp(tmpl);
        cut = dir / "cut";
        const std::string real = kc::test::run_shell("command -v ssh").out;
        std::ofstream(dir / "ssh") << "#!/bin/bash\n"
                                      "if mv -- " << kc::test::shell_quote(cut.string()) << " "
                                   << kc::test::shell_quote(cut.string() + ".taken") << " 2>/dev/null; then\n"
                                      "  n=$(cat -- " << kc::test::shell_quote(cut.string() + ".taken") << ")\n"
                                      "  f=$(mktemp -u); mkfifo \"$f\"\n"
                                      "  " << real.substr(0, real.find('\n')) << " \"$@\" <\"$f\" & pid=$!\n"
                                      "  exec 3>\"$f\"; rm -f \"$f\"\n"
                                      "  head -c \"$n\" >&3\n"
                                      "  { kill -KILL \"$pid\"; wait \"$pid\"; } 2>/dev/null; exit 255\n"
                                      "fi\n"
                                      "exec " << real.substr(0, real.find('\n')) << " \"$@\"\n";
        fs::permissions(dir / "ssh", static_cast<fs::perms>(0755));
        old_path = std::getenv("PATH");
        ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
    }
    ~CuttingSsh() {
        ::setenv("PATH", old_path.c_str(), 1);
        fs::remove_all(dir);
    }
    void cut_after(std::size_t bytes) const { std::ofstream(cut) << bytes; }
    bool taken() const { return fs::exists(cut.string() + ".taken") && !fs::exists(cut); }
    void reset() const { fs::remove(cut.string() + ".taken"); }
};

// Commands dispatched in this process, so that the stand-in ssh is the one the executor starts.
struct InProcess {
    kc::runtime::WorkerPool pool{2};
    std::shared_ptr<kc::AppState> state;
    kc::bridge::CommandTable table;
    explicit InProcess(const fs::path& data_dir) {
        auto s = kc::app::open_state(data_dir);
        EXPECT_TRUE(s) << s.error();
        if (s) state = *s;
        kc::app::register_commands(table);
    }
    ~InProcess() { pool.stop(); }
    kc::bridge::Answer call(const std::string& name, std::vector<std::pair<std::string, std::string>> args) {
        kc::json::Value v;
        v.type = kc::json::Value::Type::Object;
        for (auto& [k, text] : args) v.members.emplace_back(k, text_value(std::move(text)));
        kc::bridge::Context ctx{state, nullptr, &pool};
        std::promise<kc::bridge::Answer> answered;
        auto fut = answered.get_future();
        if (!kc::bridge::dispatch(table, ctx, name, {std::move(v), false},
                                  [&](kc::bridge::Answer a) { answered.set_value(std::move(a)); }))
            return {false, "not dispatched"};
        return fut.get();
    }
};

std::string error_of(const kc::bridge::Answer& a) {
    auto v = kc::json::parse(a.json);
    return v && v->type == kc::json::Value::Type::String ? v->s : a.json;
}

void wait_for_no_partial_files(const fs::path& dir) {
    for (int k = 0; k < 300 && has_partial_files(dir); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// A saved server for the test sshd and a target holding "original content" in a scratch folder.
struct Scene {
    kc::test::KcCall kc;
    std::string id;
    kc::test::RemoteScratch s;
    std::string target;
    explicit Scene(const kc::test::SshTarget& t) : id(kc.save_key_server(t)), s(t), target((s.dir / "target").string()) {
        s.write("target", "original content");
    }
};

} // namespace

TEST(CutUpload, ADropAtATenthHalfOrNearlyAllLeavesTheTargetAndNoTemp) {
    KC_REQUIRE_SSHD_TARGET(t);
    Scene scene(t);
    const auto& [kc, id, s, target] = scene;
    constexpr std::size_t kBytes = 16u << 20;
    std::string b64;
    b64.reserve(kBytes / 3 * 4);
    for (std::size_t k = 0; k < kBytes / 3; ++k) b64 += "QUFB";

    CuttingSsh ssh;
    InProcess app(kc.data_dir());
    // The shared connection is up first, so the cut ssh is a client of it, as a later upload's would be.
    ASSERT_TRUE(app.call("exec_ssh_command", {{"serverId", id}, {"command", "true"}}).ok);
    for (double share : {0.10, 0.50, 0.99}) {
        SCOPED_TRACE(share);
        ssh.cut_after(static_cast<std::size_t>(share * kBytes));
        auto a = app.call("upload_file_content", {{"serverId", id}, {"remotePath", target}, {"base64Data", b64}});
        EXPECT_TRUE(ssh.taken()) << "the stand-in ssh was not used";
        ssh.reset();
        ASSERT_FALSE(a.ok) << a.json;
        const std::string error = error_of(a);
        EXPECT_EQ(error.rfind("Upload failed: " + target + " was not changed: ", 0), 0u) << error;
        // Cut before the server's shell had started, the drop looks like a connection that failed.
        EXPECT_TRUE(error.find("connection to the server was lost") != std::string::npos ||
                    error.find("(the connection or login failed)") != std::string::npos)
            << error;
        EXPECT_EQ(error.find("kc-part"), std::string::npos) << error;
        const std::string now = kc::test::read_file(target);
        EXPECT_TRUE(now == "original content") << "the target now holds " << now.size() << " bytes";
        wait_for_no_partial_files(s.dir);
        EXPECT_FALSE(has_partial_files(s.dir));
    }
    // The same connection still serves a whole upload.
    auto whole = app.call("upload_file_content", {{"serverId", id}, {"remotePath", target}, {"base64Data", b64}});
    ASSERT_TRUE(whole.ok) << whole.json;
    EXPECT_EQ(fs::file_size(target), kBytes / 3 * 3);
    EXPECT_FALSE(has_partial_files(s.dir));
}

TEST(CutUpload, OneByteOverTheLimitIsRefusedBeforeAnythingIsSent) {
    KC_REQUIRE_SSHD_TARGET(t);
    Scene scene(t);
    const auto& [kc, id, s, target] = scene;
    // 64 MiB + 1 byte: its Base64 text is as long as that of 64 MiB + 2 bytes, so only the decoded size tells.
    std::string b64;
    const std::size_t bytes = (64u << 20) + 1;
    b64.reserve(bytes / 3 * 4 + 4);
    for (std::size_t k = 0; k < bytes / 3; ++k) b64 += "QUFB";
    b64 += bytes % 3 == 1 ? "QQ==" : "QUE="; // "A" or "AA"
    InProcess app(kc.data_dir());
    auto up = app.call("upload_file_content", {{"serverId", id}, {"remotePath", target}, {"base64Data", b64}});
    ASSERT_FALSE(up.ok);
    EXPECT_EQ(error_of(up), "Upload failed: " + target + " was not changed: the file is 67108865 bytes, more than "
                                                         "the 67108864 bytes (64 MiB) a file may have here");
    auto saved = app.call("save_file_content",
                          {{"serverId", id}, {"filePath", target}, {"content", std::string(bytes, 'A')}});
    ASSERT_FALSE(saved.ok);
    EXPECT_NE(error_of(saved).find("67108865 bytes is longer than the 67108864 bytes"), std::string::npos)
        << error_of(saved);
    EXPECT_EQ(kc::test::read_file(target), "original content");
    EXPECT_FALSE(has_partial_files(s.dir));
    EXPECT_EQ(s.count(), 1u);
}
