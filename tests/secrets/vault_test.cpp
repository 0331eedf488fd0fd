/*
 * Checks the secrets vault from three sides: through its API, through the bytes it leaves on disk,
 * and through separate kc-call processes. The fixture points the environment at a temporary
 * directory, and forget_cached_secrets plays the part of a restart, after which a lookup has to go
 * to the credential store or the file. The file is decoded here with a second implementation of
 * its format, so the vault is not checked against itself. The cache, hooks, environment and umask
 * belong to the whole process, so the fixture sets them up again before each of its tests.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "kc/protocol/json.hpp"
#include "kc/secrets/credential_store.hpp"
#include "kc/secrets/vault.hpp"
#include "kc/secrets/vault_key.hpp"
#include "kc/secrets/vault_testing.hpp"
#include "run_process.hpp"
#include "temp_dir.hpp"

using namespace kc;
using namespace kc::secrets;
namespace fs = std::filesystem;

namespace {

// A file that is missing or cannot be opened reads as an empty string.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes in place without a rename, so a file that already exists keeps its permissions.
void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The file format, written out independently of the vault's code.
std::string xor_with(const std::string& bytes, const std::string& key) {
    // Byte i is combined with a key byte, the key repeating as needed, and with the low byte of i
    // * 167: 0 for i = 0, 167 for i = 1, and 334 - 256 = 78 for i = 2. That last part repeats
    // every 256 bytes. XOR undoes itself, so the same call encodes and decodes. The key must not
    // be empty, as its size is the divisor.
    std::string out = bytes;
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(static_cast<unsigned char>(out[i]) ^ static_cast<unsigned char>(key[i % key.size()]) ^
                                   static_cast<unsigned char>((i & 0xFF) * 167));
    return out;
}

// The mask keeps the permission and special bits and drops the file type.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::string found(std::string_view ref) {
    auto s = SecretsVault::get_secret(ref);
    return s ? std::string(s->expose()) : "<none>";
}

class VaultTest : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path home, config;

    void SetUp() override {
        // The paths come first because the environment set below is built from them. The umask of
        // 022 would let new files be readable by others, so the private modes checked later must
        // come from the vault's own code.
        home = dir.path / "home";
        config = dir.path / "config";
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::unsetenv("USERPROFILE");
        ::unsetenv(std::string(kVaultKeyEnv).c_str());
        ::umask(022);
        // A cached secret, a store or a hook from an earlier test would otherwise answer or act in
        // this one.
        seams::forget_cached_secrets();
        seams::set_credential_store(nullptr);
        seams::set_before_rename_hook(nullptr);
    }
    // Leaves no store or hook behind for tests that do not use this fixture.
    void TearDown() override {
        seams::forget_cached_secrets();
        seams::set_credential_store(nullptr);
        seams::set_before_rename_hook(nullptr);
    }

    fs::path vault() const { return home / ".velmora" / "vault.dat"; }
    // Computed at each call, so a test that changes `config` gets the new installation's key file.
    fs::path key_file() const { return config / "com.velmora.desktop" / "vault.key"; }
    std::string key() const {
        std::string k = read_bytes(key_file());
        // Drops one final newline if there is one, because it is not part of the key.
        if (!k.empty() && k.back() == '\n') k.pop_back();
        return k;
    }
    // The decoded JSON text of the vault file. It uses the key from the key file, so it does not
    // fit a vault written with a key from the environment.
    std::string plain() const { return xor_with(read_bytes(vault()), key()); }

    // Some cases store where the file cannot be written: whether it was is the caller's to check.
    static std::expected<void, std::string> store(std::string_view ref, std::string secret) {
        return SecretsVault::store_secret(ref, SecretString(std::move(secret)));
    }
};

} // namespace

TEST_F(VaultTest, StoredSecretIsFoundInTheCacheAndKeptScrambledInTheFile) {
    store("server_1_pwd", "s3cret-value");
    ASSERT_TRUE(fs::exists(vault()));
    EXPECT_EQ(read_bytes(vault()).find("s3cret-value"), std::string::npos);
    EXPECT_EQ(plain(), R"({"server_1_pwd":"s3cret-value"})");
    // The file is exactly as long as its JSON: no header, padding or checksum is added.
    EXPECT_EQ(read_bytes(vault()).size(), plain().size());

    fs::remove(vault()); // a lookup in the same run never needs the file
    EXPECT_EQ(found("server_1_pwd"), "s3cret-value");
    EXPECT_TRUE(SecretsVault::has_secret("server_1_pwd"));
    EXPECT_FALSE(SecretsVault::has_secret("server_2_pwd"));
}

TEST_F(VaultTest, AfterARestartTheFileAnswersFirstAndTheCacheAfter) {
    store("a", "first");
    store("b", "");
    // From here on the answers have to come from what was saved.
    seams::forget_cached_secrets();
    EXPECT_EQ(found("a"), "first");
    ASSERT_TRUE(SecretsVault::has_secret("b")); // an empty secret is a secret
    // Each secret was looked up once after the restart, which put it in the cache. With the file
    // gone, nothing else can answer.
    fs::remove(vault());
    EXPECT_EQ(found("a"), "first");
    EXPECT_EQ(found("b"), "");
}

TEST_F(VaultTest, ReplaceAndDeleteReachTheFile) {
    store("a", "one");
    store("b", "two");
    store("a", "uno");
    EXPECT_EQ(found("a"), "uno");
    EXPECT_TRUE(SecretsVault::delete_secret("b"));
    EXPECT_EQ(found("b"), "<none>");
    // The first checks may have been served by the cache, and the same questions are now put to
    // the file.
    seams::forget_cached_secrets();
    EXPECT_EQ(found("a"), "uno");
    EXPECT_EQ(found("b"), "<none>");
    // Storing "a" twice leaves one member with the later value, not two.
    EXPECT_EQ(plain(), R"({"a":"uno"})");

    // Deleting what was never stored still writes the file.
    EXPECT_TRUE(SecretsVault::delete_secret("never"));
    EXPECT_EQ(plain(), R"({"a":"uno"})");
    fs::remove(vault());
    EXPECT_TRUE(SecretsVault::delete_secret("never"));
    // Deleting from a vault that does not exist creates one that holds an empty object, two bytes
    // long.
    EXPECT_EQ(read_bytes(vault()).size(), 2u);
    EXPECT_EQ(plain(), "{}");
}

TEST_F(VaultTest, TextIsEscapedAndTheFileIsAsLongAsItsJson) {
    const std::string secret = "q\"uo\\te\n\x01 ünï 🙂";
    store("server_x y_pwd", secret);
    // Quote, backslash, newline and the control byte are escaped, while letters beyond ASCII and
    // the emoji stay as raw UTF-8. The lengths compared below are in bytes.
    const std::string expect = "{\"server_x y_pwd\":\"q\\\"uo\\\\te\\n\\u0001 ünï 🙂\"}";
    EXPECT_EQ(plain(), expect);
    EXPECT_EQ(read_bytes(vault()).size(), expect.size());
    seams::forget_cached_secrets();
    EXPECT_EQ(found("server_x y_pwd"), secret);
}

TEST_F(VaultTest, FileAndDirectoryArePrivate) {
    fs::create_directories(vault().parent_path());
    store("a", "x");
    // Puts the same bytes back, so the vault still decodes. With the looser mode set next, it is a
    // readable file whose permissions the following store has to tighten.
    write_bytes(vault(), read_bytes(vault()));
    ::chmod(vault().c_str(), 0644);
    store("b", "y");
    EXPECT_EQ(mode_of(vault()), 0600);
    EXPECT_EQ(mode_of(key_file()), 0600);
    EXPECT_EQ(mode_of(key_file().parent_path()), 0700);
    const std::string k = key();
    EXPECT_EQ(k.size(), 31u);
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (char c : k) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << k;
    // No temp files are left behind: the vault and the lock file that guards it.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(vault().parent_path())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"vault.dat", "vault.dat.lock"}));
}

TEST_F(VaultTest, NewDirectoryIsPrivate) {
    store("a", "x");
    // In the previous test the directory already existed. Here the vault creates it, and has to
    // make it private itself.
    EXPECT_EQ(mode_of(home / ".velmora"), 0700);
    EXPECT_EQ(mode_of(vault()), 0600);
}

TEST_F(VaultTest, HomeComesFromHomeThenUserProfile) {
    const fs::path profile = dir.path / "profile";
    ::unsetenv("HOME");
    ::setenv("USERPROFILE", profile.c_str(), 1);
    // With HOME unset, USERPROFILE takes its place.
    EXPECT_EQ(SecretsVault::vault_file_path(), profile / ".velmora" / "vault.dat");
    ::setenv("HOME", "\xff\xfe", 1); // not UTF-8: counts as unset
    EXPECT_EQ(SecretsVault::vault_file_path(), profile / ".velmora" / "vault.dat");
    store("a", "x");
    EXPECT_TRUE(fs::exists(profile / ".velmora" / "vault.dat"));

    // An empty HOME puts ".velmora" under the working directory.
    const fs::path cwd = dir.path / "cwd";
    fs::create_directories(cwd);
    const fs::path old = fs::current_path();
    fs::current_path(cwd);
    ::setenv("HOME", "", 1);
    store("b", "y");
    // Restored right after the store, because the working directory belongs to the whole process
    // and later relative paths would resolve against it.
    fs::current_path(old);
    EXPECT_TRUE(fs::exists(cwd / ".velmora" / "vault.dat"));
}

TEST_F(VaultTest, WithoutAHomeSecretsLastForTheRunOnly) {
    ::unsetenv("HOME");
    ::unsetenv("USERPROFILE");
    EXPECT_FALSE(SecretsVault::vault_file_path());
    store("a", "x");
    EXPECT_EQ(found("a"), "x");
    seams::forget_cached_secrets();
    // The secret was held in memory alone, so forgetting the cache loses it.
    EXPECT_EQ(found("a"), "<none>");
    EXPECT_FALSE(fs::exists(home / ".velmora"));
}

TEST_F(VaultTest, AVaultThatDoesNotDecodeIsNeverOverwritten) {
    // The cases below need the real key to build files that decode correctly and are wrong only in
    // their content.
    store("seed", "make the key"); // the installation has its key
    const std::string k = key();
    struct Case {
        const char* what;
        std::string bytes;
    };
    // These fail at different stages. Some do not decode to JSON at all, others are valid JSON
    // that is not an object of strings, and one is a good vault under a different 31-character
    // key. An empty file also counts as unreadable and not as a vault without secrets, so it is
    // not replaced either. The first text gives its length because it contains a NUL byte.
    const Case cases[] = {
        {"random bytes", std::string("\x93\x11\xfe\x00\x42garbage", 12)},
        {"empty", ""},
        {"an array", xor_with(R"(["a","b"])", k)},
        {"a number value", xor_with(R"({"a":1})", k)},
        {"not UTF-8", xor_with("{\"a\":\"\xff\"}", k)},
        {"another key", xor_with(R"({"a":"x"})", std::string(31, 'Z'))},
        {"trailing text", xor_with(R"({"a":"x"} x)", k)},
    };
    for (const auto& c : cases) {
        // Without this, "new" from the round before would still be in the cache.
        seams::forget_cached_secrets();
        write_bytes(vault(), c.bytes);
        EXPECT_FALSE(SecretsVault::has_secret("a")) << c.what;
        // The store reports failure because nothing reached the disk, yet the secret stays usable
        // for this run, as the last check of the round shows.
        auto stored = SecretsVault::store_secret("new", SecretString(std::string("kept in memory")));
        ASSERT_FALSE(stored) << c.what;
        EXPECT_EQ(stored.error(), "The secret could not be saved: the vault file " + vault().string() +
                                      " cannot be read with this installation's key and was left as it is.");
        // A delete cannot reach it either, and says so.
        EXPECT_FALSE(SecretsVault::delete_secret("seed")) << c.what;
        // Compared after both the store and the delete, so neither may have touched the file.
        EXPECT_EQ(read_bytes(vault()), c.bytes) << c.what;
        EXPECT_TRUE(SecretsVault::has_secret("new")) << c.what;
    }

    // A vault.dat that cannot be read at all (a directory) is left alone as well.
    fs::remove(vault());
    fs::create_directory(vault());
    store("z", "1");
    EXPECT_TRUE(fs::is_directory(vault()));
    EXPECT_EQ(found("z"), "1");
}

// A vault write killed before its rename leaves "vault.dat.tmp-*"; the next start removes it, but never a
// temp file that a live writer still holds.
TEST_F(VaultTest, TempFilesOfKilledWritesGoAtTheNextStart) {
    store("a", "1");
    const fs::path left = vault().string() + ".tmp-0123456789abcdef";
    write_bytes(left, "half a vault");
    const fs::path busy = vault().string() + ".tmp-fedcba9876543210";
    write_bytes(busy, "being written");
    // The open file with its lock plays the live writer. An flock belongs to this one opening of
    // the file, so the cleanup sees it as held even though it runs in the same process.
    int fd = ::open(busy.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    SecretsVault::remove_stale_temp_files();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(busy));
    EXPECT_TRUE(fs::exists(vault()));
    ::close(fd);
    // Closing the file released the lock, so the same file now counts as left over.
    SecretsVault::remove_stale_temp_files();
    EXPECT_FALSE(fs::exists(busy));
}

TEST_F(VaultTest, ConcurrentStoresNeverLoseASecret) {
    constexpr int kThreads = 16, kEach = 25;
    std::vector<std::thread> threads;
    // Holds the threads back until the last one exists, so that they start together and really
    // compete.
    std::atomic<bool> go{false};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &go] {
            while (!go) std::this_thread::yield();
            for (int k = 0; k < kEach; ++k) {
                const std::string ref = "server_" + std::to_string(t) + "_" + std::to_string(k) + "_pwd";
                store(ref, "secret-" + ref);
                // Deletes a name that was never stored. Such a delete still rewrites the file,
                // which adds a second kind of writer to the race without changing the expected
                // content.
                if (k % 5 == 0) {
                    EXPECT_TRUE(SecretsVault::delete_secret("server_" + std::to_string(t) + "_gone"));
                }
                (void)SecretsVault::has_secret(ref);
            }
        });
    }
    go = true;
    for (auto& th : threads) th.join();
    // The cache would hide a secret that was lost from the file.
    seams::forget_cached_secrets();
    auto parsed = json::parse(plain());
    ASSERT_TRUE(parsed && parsed->is_object());
    // 16 threads with 25 secrets each make 400. A lost update shows as a smaller count.
    EXPECT_EQ(parsed->members.size(), static_cast<std::size_t>(kThreads * kEach));
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kEach; ++k) {
            const std::string ref = "server_" + std::to_string(t) + "_" + std::to_string(k) + "_pwd";
            EXPECT_EQ(found(ref), "secret-" + ref);
        }
}

// Every launch without a session bus is its own instance: processes storing at the same moment each read,
// change and replace the file, and none may drop another's secret. kc-call stands in for the instances; the
// secrets reach it on standard input.
TEST_F(VaultTest, ProcessesStoringAtOnceNeverLoseASecret) {
    const char* kc_call = std::getenv("KC_CALL");
    ASSERT_TRUE(kc_call) << "KC_CALL names the kc-call binary (ctest sets it)";
    constexpr int kProcesses = 8, kEach = 40;
    // Process and call number are both in the name, so no two calls store under the same one and a
    // missing entry can only be a lost one.
    auto ref = [](int p, int k) { return "server_p" + std::to_string(p) + "_" + std::to_string(k) + "_pwd"; };
    // The relative file names in the script resolve inside the temporary directory. The processes
    // inherit HOME and XDG_CONFIG_HOME from the fixture, so they share one vault and one key.
    std::string script = "cd " + test::shell_quote(dir.path.string()) + " || exit 1; ";
    for (int p = 0; p < kProcesses; ++p) {
        const fs::path in = dir.path / ("in-" + std::to_string(p));
        std::ofstream calls(in);
        for (int k = 0; k < kEach; ++k)
            calls << "store_secret {\"keyRef\":\"" << ref(p, k) << "\",\"secret\":\"s-" << ref(p, k) << "\"}\n";
        fs::create_directories(dir.path / ("data-" + std::to_string(p)));
        // Each process has its own data directory and output file and runs in the background, so
        // the vault is what they compete for.
        script += test::shell_quote(kc_call) + " --data-dir data-" + std::to_string(p) + " --stdin < in-" +
                  std::to_string(p) + " > out-" + std::to_string(p) + " 2>&1 & ";
    }
    script += "wait";
    // A wait without arguments returns 0 whatever the jobs returned, so this status says just that
    // the script ran. Success is counted from the outputs below.
    ASSERT_EQ(test::run_shell(script).status, 0);
    for (int p = 0; p < kProcesses; ++p) {
        const std::string out = read_bytes(dir.path / ("out-" + std::to_string(p)));
        std::size_t ok = 0;
        // Counts the successful answers. Stepping one past each match lets the next find move on.
        for (std::size_t at = 0; (at = out.find("\"ok\":true,\"value\":null", at)) != std::string::npos; ++at) ++ok;
        EXPECT_EQ(ok, static_cast<std::size_t>(kEach)) << out.substr(0, 400);
    }
    seams::forget_cached_secrets();
    auto parsed = json::parse(plain());
    ASSERT_TRUE(parsed && parsed->is_object());
    // 8 processes with 40 secrets each make 320.
    EXPECT_EQ(parsed->members.size(), static_cast<std::size_t>(kProcesses * kEach));
    // Adding up the mismatches gives one number at the end and not up to 320 separate failures.
    int lost = 0;
    for (int p = 0; p < kProcesses; ++p)
        for (int k = 0; k < kEach; ++k) lost += found(ref(p, k)) != "s-" + ref(p, k);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(mode_of(fs::path(vault().string() + ".lock")), 0600u);
}

TEST_F(VaultTest, ACrashBeforeTheRenameLeavesTheOldVault) {
    // In this style the death test starts the test program anew and does not go on in a bare fork,
    // which is unreliable once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    store("a", "old");
    const std::string before = read_bytes(vault());
    // The hook ends the process at the last moment before the rename. _exit runs no destructors or
    // exit handlers, much like a kill. The code 7 shows that the hook was reached and that the
    // process did not end some other way.
    EXPECT_EXIT(
        {
            seams::set_before_rename_hook([] { ::_exit(7); });
            store("b", "new");
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EQ(read_bytes(vault()), before);
    seams::forget_cached_secrets();
    EXPECT_EQ(found("a"), "old");
    EXPECT_EQ(found("b"), "<none>");
    store("c", "later"); // the next write goes through despite the left-over temp file
    seams::forget_cached_secrets();
    EXPECT_EQ(found("c"), "later");
}

TEST_F(VaultTest, TheKeyIsAnInstallationSetting) {
    const std::string env_key = "Abcdefghij0123456789KLMNOPQRSTu";
    ASSERT_EQ(env_key.size(), 31u);
    ::setenv(std::string(kVaultKeyEnv).c_str(), env_key.c_str(), 1);
    store("a", "x");
    // With the key given in the environment, no key file is created.
    EXPECT_FALSE(fs::exists(key_file()));
    // Decoded with the environment's key directly, because plain() would look for the key file.
    EXPECT_EQ(xor_with(read_bytes(vault()), env_key), R"({"a":"x"})");

    // Without the override the generated key cannot read that file, and does not replace it.
    ::unsetenv(std::string(kVaultKeyEnv).c_str());
    seams::forget_cached_secrets();
    const std::string bytes = read_bytes(vault());
    EXPECT_EQ(found("a"), "<none>");
    // This store has to fail, which the unchanged bytes below confirm. Writing here would destroy
    // secrets that can be read again once the override returns.
    store("b", "y");
    EXPECT_EQ(read_bytes(vault()), bytes);

    ::setenv(std::string(kVaultKeyEnv).c_str(), env_key.c_str(), 1);
    seams::forget_cached_secrets();
    EXPECT_EQ(found("a"), "x");

    // An override that is not 31 letters and digits is no key: nothing is written.
    fs::remove(vault());
    // The second value has the right length of 31 but ends in a dash, so it fails on its
    // characters alone.
    for (const char* bad : {"short", "Abcdefghij0123456789KLMNOPQRST-"}) {
        ::setenv(std::string(kVaultKeyEnv).c_str(), bad, 1);
        store("c", "z");
        EXPECT_FALSE(fs::exists(vault())) << bad;
        // Kept for the run even though no file could be written.
        EXPECT_EQ(found("c"), "z");
    }
}

TEST_F(VaultTest, TwoInstallationsHaveDifferentKeys) {
    store("a", "x");
    const std::string first = key();
    // A second configuration directory acts as a second installation, and key_file() follows the
    // change.
    config = dir.path / "config2";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The old vault cannot be read with the new key and would make the next store fail.
    fs::remove(vault());
    store("a", "x");
    EXPECT_NE(key(), first);
}

namespace {
// A credential store that keeps what it is given, to show where it stands in the lookup order.
class KeepingStore : public CredentialStore {
public:
    // The mutex guards the map, since entries made from the same store may be used on different
    // threads.
    struct Shared {
        std::mutex mu;
        std::map<std::string, std::string> items;
    };
    // Owned jointly by the store, its entries and the test, so an entry stays usable after the
    // store itself is gone.
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    // Every entry points to the same map, so a password set through one entry can be read through
    // another made later for the same service and account.
    std::unique_ptr<CredentialEntry> make_entry(std::string_view service, std::string_view account) override {
        struct Entry : CredentialEntry {
            std::shared_ptr<Shared> s;
            std::string key;
            std::optional<SecretString> get_password() override {
                std::lock_guard l(s->mu);
                auto it = s->items.find(key);
                // A missing item gives an empty optional, which differs from a password that is an
                // empty string.
                if (it == s->items.end()) return std::nullopt;
                return SecretString(it->second);
            }
            void set_password(const SecretString& v) override {
                std::lock_guard l(s->mu);
                s->items[key] = std::string(v.expose());
            }
            void delete_credential() override {
                std::lock_guard l(s->mu);
                s->items.erase(key);
            }
        };
        auto e = std::make_unique<Entry>();
        e->s = shared;
        e->key = std::string(service) + "/" + std::string(account);
        return e;
    }
};
} // namespace

TEST_F(VaultTest, TheCredentialStoreIsAskedBeforeTheFile) {
    auto keeping = std::make_shared<KeepingStore>();
    seams::set_credential_store(keeping);
    store("a", "x");
    EXPECT_EQ(keeping->shared->items.at("com.velmora.desktop/a"), "x");
    // With the cache forgotten and the file removed, the credential store is the only place left
    // that has the secret.
    seams::forget_cached_secrets();
    fs::remove(vault());
    EXPECT_EQ(found("a"), "x"); // from the credential store, and now cached
    // Now the store is empty as well, so the next answer can come only from the cache filled by
    // the lookup before it.
    keeping->shared->items.clear();
    EXPECT_EQ(found("a"), "x");
    EXPECT_TRUE(SecretsVault::delete_secret("a"));
    // The delete has to clear the cache too, or the old value would still be found.
    EXPECT_EQ(found("a"), "<none>");

    // The store in use keeps a secret only inside the entry that set it.
    seams::set_credential_store(nullptr);
    // The second entry below has the same name but must come up empty, so nothing is shared
    // between entries. This is why saved secrets depend on the vault file.
    auto entry = credential_store().make_entry(kCredentialService, "b");
    ASSERT_TRUE(entry);
    entry->set_password(SecretString(std::string("inside")));
    EXPECT_EQ(entry->get_password()->expose(), "inside");
    EXPECT_FALSE(credential_store().make_entry(kCredentialService, "b")->get_password());
}

// The commands, run by the real command-line driver: each call is a fresh process, so each is a restart.
TEST(SecretCommands, NeverAnswerASecretAndRefuseWhatCannotBeSaved) {
    test::TempDir dir;
    const fs::path home = dir.path / "home";
    fs::create_directories(home);
    // Runs one command in a new process, with the home and configuration directories set and the
    // two overriding variables removed, so the caller's environment cannot change the result. It
    // also checks that the secret's text does not occur in the answer.
    auto call = [&](const std::string& name, const std::string& args) {
        auto r = test::run_shell("env -u USERPROFILE -u VELMORA_VAULT_KEY HOME=" + test::shell_quote(home.string()) +
                                 " XDG_CONFIG_HOME=" + test::shell_quote((dir.path / "config").string()) + " " +
                                 test::shell_quote(test::env_or("KC_CALL", "kc-call")) + " --data-dir " +
                                 test::shell_quote((dir.path / "data").string()) + " " + name + " " +
                                 test::shell_quote(args));
        // A refusal is an ordinary answer with "ok":false, so the exit status is 0 in that case
        // too.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.find("hunter2"), std::string::npos);
        if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
        return r.out;
    };
    EXPECT_EQ(call("has_secret", "{}"),
              R"({"ok":false,"error":"invalid args `keyRef` for command `has_secret`: command has_secret missing required key keyRef"})");
    // The argument name is taken literally: key_ref is not accepted for keyRef. The message names
    // the missing key and does not repeat the secret.
    EXPECT_EQ(call("store_secret", R"({"key_ref":"server_1_pwd","secret":"hunter2"})"),
              R"({"ok":false,"error":"invalid args `keyRef` for command `store_secret`: command store_secret missing required key keyRef"})");
    EXPECT_EQ(call("has_secret", R"({"keyRef":"server_1_pwd"})"), R"({"ok":true,"value":false})");
    EXPECT_EQ(call("store_secret", R"({"keyRef":"server_1_pwd","secret":"hunter2"})"), R"({"ok":true,"value":null})");
    EXPECT_EQ(call("has_secret", R"({"keyRef":"server_1_pwd"})"), R"({"ok":true,"value":true})");
    EXPECT_EQ(call("delete_secret", R"({"keyRef":"server_1_pwd"})"), R"({"ok":true,"value":null})");
    EXPECT_EQ(call("has_secret", R"({"keyRef":"server_1_pwd"})"), R"({"ok":true,"value":false})");
    EXPECT_EQ(call("delete_secret", R"({"keyRef":"never"})"), R"({"ok":true,"value":null})");
    EXPECT_EQ(read_bytes(home / ".velmora" / "vault.dat").find("hunter2"), std::string::npos);

    // A start removes what a killed vault write left behind.
    write_bytes(home / ".velmora" / "vault.dat.tmp-00000000deadbeef", "half");
    // A plain lookup is enough, since the cleanup belongs to the start of the program and not to a
    // particular command.
    EXPECT_EQ(call("has_secret", R"({"keyRef":"server_1_pwd"})"), R"({"ok":true,"value":false})");
    EXPECT_FALSE(fs::exists(home / ".velmora" / "vault.dat.tmp-00000000deadbeef"));

    // A secret that cannot reach the vault file is refused, not kept in memory while answering ok. Raw
    // bytes that are not UTF-8 never get that far: the JSON reader refuses them.
    auto raw = test::run_shell("HOME=" + test::shell_quote(home.string()) + " " +
                               test::shell_quote(test::env_or("KC_CALL", "kc-call")) + " --data-dir " +
                               test::shell_quote((dir.path / "data").string()) +
                               " store_secret '{\"keyRef\":\"server_2_pwd\",\"secret\":\"\xff\xfe\"}' 2>&1");
    EXPECT_EQ(raw.status, 2);
    EXPECT_NE(raw.out.find("invalid UTF-8 in a string"), std::string::npos) << raw.out;
    // Confirms that nothing was saved under the name from the refused call.
    EXPECT_EQ(call("has_secret", R"({"keyRef":"server_2_pwd"})"), R"({"ok":true,"value":false})");
    write_bytes(home / ".velmora" / "vault.dat", "not a vault");
    // The file exists but does not decode, so the command must answer with the error. The secret
    // would be gone when this process ends, and an "ok" would hide that.
    EXPECT_EQ(call("store_secret", R"({"keyRef":"server_2_pwd","secret":"hunter2"})"),
              R"({"ok":false,"error":"The secret could not be saved: the vault file )" +
                  (home / ".velmora" / "vault.dat").string() +
                  R"( cannot be read with this installation's key and was left as it is."})");
    EXPECT_EQ(read_bytes(home / ".velmora" / "vault.dat"), "not a vault");
}
