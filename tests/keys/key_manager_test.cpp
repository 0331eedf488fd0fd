#include <gtest/gtest.h>
#include "kc/protocol/utf8.hpp"

#include <libssh/libssh.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kc/protocol/json.hpp"
#include "kc/protocol/json_writer.hpp"
#include "kc/ssh/key_manager.hpp"
#include "run_process.hpp"

using namespace kc;
using kc::test::run_shell;
using kc::test::shell_quote;
namespace fs = std::filesystem;

namespace {

std::string hex(std::span<const std::uint8_t> b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto c : b) { s += d[c >> 4]; s += d[c & 15]; }
    return s;
}
std::span<const std::uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

struct TempHome {
    fs::path dir;
    TempHome() {
        char tmpl[] = "/tmp/kc-keys-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~TempHome() { fs::remove_all(dir); }
    fs::path ssh() const { return dir / ".ssh"; }
    // kc-call with HOME pointed here; answers the printed envelope.
    std::string call(const std::string& name, const std::string& args = "{}") const {
        auto r = run_shell("env -u USERPROFILE HOME=" + shell_quote(dir.string()) + " " +
                           shell_quote(kc::test::env_or("KC_CALL", "kc-call")) + " --data-dir " +
                           shell_quote((dir / "data").string()) + " " + name + " " + shell_quote(args));
        EXPECT_EQ(r.status, 0);
        while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
        return r.out;
    }
};

unsigned mode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// "SHA256:…" as ssh-keygen prints it for a key file.
std::string keygen_fingerprint(const fs::path& p) {
    auto r = run_shell("ssh-keygen -E sha256 -lf " + shell_quote(p.string()) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    auto a = r.out.find("SHA256:");
    return a == std::string::npos ? "" : r.out.substr(a, r.out.find(' ', a) - a);
}

std::string json_text(std::string_view s) {
    std::string out;
    json::append_escaped(out, s);
    return out;
}

json::Value parse(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? std::move(*v) : json::Value{};
}

} // namespace

TEST(Bcrypt, BlowfishKnownAnswers) {
    std::vector<std::uint8_t> zero(8, 0), ones(8, 0xff);
    EXPECT_EQ(ssh::blowfish_encrypt_block(zero, 0, 0), std::pair(0x4EF99745u, 0x6198DD78u));
    EXPECT_EQ(ssh::blowfish_encrypt_block(ones, 0xffffffff, 0xffffffff), std::pair(0x51866FD5u, 0xB85ECB8Au));
}

TEST(Bcrypt, PbkdfKnownAnswers) {
    struct Case { std::string pass, salt; unsigned rounds; std::size_t len; const char* out; };
    const Case cases[] = {
        {"password", "salt", 4, 32, "5bbf0cc293587f1c3635555c27796598d47e579071bf427e9d8fbe842aba34d9"},
        {"password", std::string(1, '\0'), 4, 16, "c12b566235eee04c212598970a579a67"},
        {std::string(1, '\0'), "salt", 4, 16, "6051be18c2f4f82cbf0efee5471b4bb9"},
        {std::string("password\0", 9), std::string("salt\0", 5), 4, 32,
         "7410e44cf4fa07bfaac8a928b1727fac001375e7bf7384370f48efd121743050"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> key(c.len);
        ASSERT_TRUE(ssh::bcrypt_pbkdf(bytes(c.pass), bytes(c.salt), key, c.rounds));
        EXPECT_EQ(hex(key), c.out) << c.pass.size() << " " << c.salt.size();
    }
    std::vector<std::uint8_t> key(16);
    EXPECT_FALSE(ssh::bcrypt_pbkdf(bytes("p"), bytes("s"), key, 0));
    EXPECT_FALSE(ssh::bcrypt_pbkdf(bytes(""), bytes("s"), key, 4));
}

TEST(KeyText, PublicKeyLinesAndFingerprints) {
    TempHome h;
    fs::create_directories(h.ssh());
    for (const char* type : {"ed25519", "rsa", "ecdsa"}) {
        fs::path k = h.ssh() / (std::string("k_") + type);
        ASSERT_EQ(run_shell("ssh-keygen -q -t " + std::string(type) + " -N '' -C 'a b' -f " + shell_quote(k.string())).status, 0);
        auto info = ssh::parse_public_key_line(read_file(k.string() + ".pub"));
        ASSERT_TRUE(info) << type;
        EXPECT_EQ(info->fingerprint, keygen_fingerprint(k.string() + ".pub")) << type;
        std::string line = read_file(k.string() + ".pub");
        EXPECT_EQ(info->key_type, line.substr(0, line.find(' ')));
    }
    std::string good = read_file(h.ssh() / "k_ed25519.pub");
    const std::string bad[] = {"", "ssh-ed25519", "ssh-ed25519 !!!notbase64", good.substr(0, good.size() / 2),
                               "ssh-rsa " + good.substr(good.find(' ') + 1), "not a key at all\n"};
    for (const auto& b : bad) EXPECT_FALSE(ssh::parse_public_key_line(b)) << b;
}

TEST(KeyText, EncryptedMarkers) {
    TempHome h;
    fs::create_directories(h.ssh());
    struct Case { const char* args; bool encrypted; };
    const Case cases[] = {{"-t ed25519 -N ''", false}, {"-t ed25519 -N secret1", true},
                          {"-t rsa -b 2048 -m PEM -N ''", false}, {"-t rsa -b 2048 -m PEM -N secret1", true},
                          {"-t ecdsa -m PKCS8 -N secret1", true}};
    int n = 0;
    for (const auto& c : cases) {
        fs::path k = h.ssh() / ("k" + std::to_string(n++));
        ASSERT_EQ(run_shell("ssh-keygen -q " + std::string(c.args) + " -f " + shell_quote(k.string())).status, 0);
        EXPECT_EQ(ssh::private_key_text_is_encrypted(read_file(k)), c.encrypted) << c.args;
    }
    EXPECT_FALSE(ssh::private_key_text_is_encrypted("-----BEGIN OPENSSH PRIVATE KEY-----\n!!\n-----END OPENSSH PRIVATE KEY-----\n"));
}

TEST(KeyText, LossyUtf8) {
    EXPECT_EQ(kc::utf8::lossy(std::string_view("a\xff" "b")), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(kc::utf8::lossy(std::string_view("\xC3\xA9")), "\xC3\xA9");
    EXPECT_FALSE(ssh::is_valid_utf8("\xED\xA0\x80")); // a surrogate
}

TEST(GenerateKey, PlainKeyLoadsAndIsDiscovered) {
    TempHome h;
    EXPECT_EQ(h.call("discover_ssh_keys"), R"({"ok":true,"value":[]})");

    auto v = parse(h.call("generate_ssh_key", R"({"filename":"id_ed25519","comment":"alice@example"})"));
    ASSERT_TRUE(v.find("ok")->b) ;
    const auto& pair = v.find("value")->items;
    ASSERT_EQ(pair.size(), 2u);
    const std::string line = pair[1].s;
    fs::path priv = h.ssh() / "id_ed25519", pub = h.ssh() / "id_ed25519.pub";

    EXPECT_EQ(mode_of(h.ssh()), 0700u);
    EXPECT_EQ(mode_of(priv), 0600u);
    EXPECT_EQ(mode_of(pub), 0644u);
    EXPECT_EQ(read_file(pub), line);
    ASSERT_EQ(line.rfind("ssh-ed25519 ", 0), 0u);
    EXPECT_EQ(line.substr(line.size() - 15), " alice@example\n");

    auto loaded = run_shell("ssh-keygen -y -f " + shell_quote(priv.string()) + " 2>&1");
    ASSERT_EQ(loaded.status, 0) << loaded.out;
    EXPECT_EQ(loaded.out.substr(0, loaded.out.find_last_not_of(" \n") + 1),
              line.substr(0, line.find(' ', 12))); // same type and blob, empty comment inside the private file

    const auto& key = pair[0];
    EXPECT_EQ(key.find("filename")->s, "id_ed25519");
    EXPECT_EQ(key.find("path")->s, priv.string());
    EXPECT_EQ(key.find("key_type")->s, "ssh-ed25519");
    EXPECT_EQ(key.find("fingerprint")->s, keygen_fingerprint(pub));
    EXPECT_EQ(key.find("fingerprint")->s, keygen_fingerprint(priv));
    EXPECT_FALSE(key.find("has_passphrase")->b);

    auto listed = parse(h.call("discover_ssh_keys"));
    const auto& list = listed.find("value")->items;
    ASSERT_EQ(list.size(), 1u);
    for (const char* f : {"filename", "path", "key_type", "fingerprint"})
        EXPECT_EQ(list[0].find(f)->s, key.find(f)->s) << f;
    EXPECT_EQ(list[0].find("has_passphrase")->b, key.find("has_passphrase")->b);
}

TEST(GenerateKey, PassphraseKeyLoadsOnlyWithIt) {
    TempHome h;
    auto v = parse(h.call("generate_ssh_key", R"({"filename":"id_rsa","comment":"","passphrase":"correct horse"})"));
    ASSERT_TRUE(v.find("ok")->b);
    const auto& pair = v.find("value")->items;
    EXPECT_TRUE(pair[0].find("has_passphrase")->b);
    const std::string line = pair[1].s;
    EXPECT_EQ(line.substr(line.size() - 2), " \n"); // empty comment
    fs::path priv = h.ssh() / "id_rsa";
    const std::string text = read_file(priv);
    EXPECT_EQ(text.find("correct horse"), std::string::npos);

    auto with = run_shell("ssh-keygen -y -P 'correct horse' -f " + shell_quote(priv.string()) + " 2>&1");
    ASSERT_EQ(with.status, 0) << with.out;
    EXPECT_EQ(with.out.substr(0, with.out.find_last_not_of(" \n") + 1), line.substr(0, line.size() - 2));
    EXPECT_NE(run_shell("ssh-keygen -y -P wrong -f " + shell_quote(priv.string()) + " 2>&1").status, 0);
    EXPECT_NE(run_shell("ssh-keygen -y -P '' -f " + shell_quote(priv.string()) + " 2>&1 </dev/null").status, 0);

    // ssh-keygen can change the passphrase, so cipher and key derivation are the ones it expects.
    EXPECT_EQ(run_shell("ssh-keygen -p -P 'correct horse' -N other -f " + shell_quote(priv.string()) + " >/dev/null 2>&1").status, 0);

    auto listed = parse(h.call("discover_ssh_keys"));
    const auto& list = listed.find("value")->items;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].find("key_type")->s, "ssh-ed25519");
    EXPECT_TRUE(list[0].find("has_passphrase")->b);
    EXPECT_EQ(list[0].find("fingerprint")->s, pair[0].find("fingerprint")->s);
}

TEST(GenerateKey, EmptyPassphraseWritesAPlainKey) {
    TempHome h;
    auto v = parse(h.call("generate_ssh_key", R"({"filename":"k","comment":"c","passphrase":""})"));
    ASSERT_TRUE(v.find("ok")->b);
    EXPECT_FALSE(v.find("value")->items[0].find("has_passphrase")->b);
    EXPECT_EQ(run_shell("ssh-keygen -y -P '' -f " + shell_quote((h.ssh() / "k").string()) + " >/dev/null 2>&1").status, 0);
}

TEST(GenerateKey, RefusesBadNamesAndExistingFiles) {
    TempHome h;
    for (const char* name : {"", ".", "..", "../escape", "/tmp/abs", "a/b", "sub/"}) {
        auto v = parse(h.call("generate_ssh_key", "{\"filename\":" + json_text(name) + ",\"comment\":\"c\"}"));
        EXPECT_FALSE(v.find("ok")->b) << name;
        EXPECT_NE(v.find("error")->s.find("Invalid key file name"), std::string::npos) << name;
    }
    EXPECT_FALSE(fs::exists(h.ssh()));
    EXPECT_FALSE(fs::exists(h.dir / "escape"));

    fs::create_directories(h.ssh());
    fs::permissions(h.ssh(), fs::perms(0755));
    { std::ofstream(h.ssh() / "id_ed25519") << "old private"; }
    { std::ofstream(h.ssh() / "id_ed25519.pub") << "old public"; }
    auto v = parse(h.call("generate_ssh_key", R"({"filename":"id_ed25519","comment":"c"})"));
    ASSERT_FALSE(v.find("ok")->b);
    EXPECT_EQ(v.find("error")->s, "Key file already exists at \"" + (h.ssh() / "id_ed25519").string() + "\"");
    EXPECT_EQ(read_file(h.ssh() / "id_ed25519"), "old private");
    EXPECT_EQ(read_file(h.ssh() / "id_ed25519.pub"), "old public");
    EXPECT_EQ(mode_of(h.ssh()), 0755u); // an existing directory keeps its mode

    // A stale public file alone is replaced.
    { std::ofstream(h.ssh() / "fresh.pub") << "stale"; }
    v = parse(h.call("generate_ssh_key", R"({"filename":"fresh","comment":"c"})"));
    ASSERT_TRUE(v.find("ok")->b);
    EXPECT_EQ(read_file(h.ssh() / "fresh.pub"), v.find("value")->items[1].s);
}

TEST(DiscoverKeys, DefaultNamesInOrderWithFallbacks) {
    TempHome h;
    fs::create_directories(h.ssh());
    auto keygen = [&](const std::string& args, const std::string& name) {
        ASSERT_EQ(run_shell("ssh-keygen -q " + args + " -f " + shell_quote((h.ssh() / name).string())).status, 0);
    };
    keygen("-t ecdsa -N ''", "id_ecdsa");
    keygen("-t rsa -b 2048 -m PEM -N secret1", "id_rsa");
    keygen("-t ed25519 -N ''", "id_ed25519");
    fs::remove(h.ssh() / "id_ed25519.pub");                                        // missing public file
    { std::ofstream(h.ssh() / "id_ecdsa.pub", std::ios::app) << "\n"; }             // trailing blank line is fine
    fs::create_directory(h.ssh() / "identity");                                      // a directory of that name
    { std::ofstream(h.ssh() / "identity.pub") << "ssh-ed25519 AAAAC3NzaC1lZDI1"; }  // truncated
    { std::ofstream(h.ssh() / "id_dsa") << "\xff\xfe ENCRYPTED"; }                   // not UTF-8
    { std::ofstream(h.ssh() / "other_key") << "ignored"; }

    auto v = parse(h.call("discover_ssh_keys"));
    const auto& list = v.find("value")->items;
    ASSERT_EQ(list.size(), 5u);
    struct Want { const char* name; std::string type, fp; bool pass; };
    const Want want[] = {
        {"id_ed25519", "Private Key", "Unknown", false},
        {"id_rsa", "ssh-rsa", keygen_fingerprint(h.ssh() / "id_rsa.pub"), true},
        {"id_ecdsa", "ecdsa-sha2-nistp256", keygen_fingerprint(h.ssh() / "id_ecdsa.pub"), false},
        {"id_dsa", "Private Key", "Unknown", false},
        {"identity", "Private Key", "Unknown", false},
    };
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(list[k].find("filename")->s, want[k].name);
        EXPECT_EQ(list[k].find("path")->s, (h.ssh() / want[k].name).string());
        EXPECT_EQ(list[k].find("key_type")->s, want[k].type) << want[k].name;
        EXPECT_EQ(list[k].find("fingerprint")->s, want[k].fp) << want[k].name;
        EXPECT_EQ(list[k].find("has_passphrase")->b, want[k].pass) << want[k].name;
    }
}

TEST(DiscoverKeys, NoHome) {
    TempHome h;
    auto r = run_shell("env -u HOME -u USERPROFILE " + shell_quote(kc::test::env_or("KC_CALL", "kc-call")) +
                       " --data-dir " + shell_quote((h.dir / "d").string()) + " discover_ssh_keys");
    EXPECT_EQ(r.out, "{\"ok\":true,\"value\":[]}\n");
    r = run_shell("env -u HOME -u USERPROFILE " + shell_quote(kc::test::env_or("KC_CALL", "kc-call")) +
                  " --data-dir " + shell_quote((h.dir / "d").string()) +
                  " generate_ssh_key '{\"filename\":\"x\",\"comment\":\"\"}'");
    EXPECT_EQ(r.out, "{\"ok\":false,\"error\":\"Could not determine home directory\"}\n");
    // HOME empty: the SSH directory is ".ssh" relative to the working directory.
    r = run_shell("cd " + shell_quote(h.dir.string()) + " && HOME= " + shell_quote(kc::test::env_or("KC_CALL", "kc-call")) +
                  " --data-dir d generate_ssh_key '{\"filename\":\"x\",\"comment\":\"\"}'");
    EXPECT_NE(r.out.find("\"path\":\".ssh/x\""), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(h.dir / ".ssh" / "x"));
}

namespace {
// The cipher and key-derivation names in the header of an OpenSSH-form private key file.
std::string openssh_header(const fs::path& key_file) {
    return run_shell("sed '1d;$d' " + shell_quote(key_file.string()) + " | base64 -d | head -c 48 | tr -c 'a-z0-9-' ' '").out;
}
} // namespace

// The key library's own passphrase export names aes128-cbc; the file we write names aes256-ctr with bcrypt,
// which is why the encryption step stays ours (should the first check fail, the library's export may serve).
TEST(GenerateKey, PassphraseCipherIsAes256Ctr) {
    TempHome h;
    ssh_key raw = nullptr;
    ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw), SSH_OK);
    char* lib_text = nullptr;
    ASSERT_EQ(ssh_pki_export_privkey_base64(raw, "pass phrase", nullptr, nullptr, &lib_text), SSH_OK);
    { std::ofstream(h.dir / "library_key") << lib_text; }
    ssh_string_free_char(lib_text);
    ssh_key_free(raw);
    const std::string library = openssh_header(h.dir / "library_key");
    EXPECT_NE(library.find("aes128-cbc"), std::string::npos) << library;

    auto v = parse(h.call("generate_ssh_key", R"({"filename":"k","comment":"c","passphrase":"pass phrase"})"));
    ASSERT_TRUE(v.find("ok")->b);
    const std::string ours = openssh_header(h.ssh() / "k");
    EXPECT_NE(ours.find("aes256-ctr"), std::string::npos) << ours;
    EXPECT_NE(ours.find("bcrypt"), std::string::npos) << ours;
    EXPECT_EQ(ours.find("none"), std::string::npos);

    // A text that is not the library's plain Ed25519 form is refused, not encrypted blindly.
    EXPECT_FALSE(ssh::encrypt_openssh_private_key(read_file(h.ssh() / "k"), "x"));
    EXPECT_FALSE(ssh::encrypt_openssh_private_key("not a key", "x"));
}
