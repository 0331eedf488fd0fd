/*
 * Checks the three steps that turn a page's download into a file and a report: cleaning the
 * suggested name, finding a free path in the folder, and building the JSON text that reports the
 * outcome. Each step is called alone with fixed values. The free-path step asks a callback whether
 * a path exists, so these tests write nothing to disk.
 */
#include <gtest/gtest.h>

#include <set>

#include "kc/shell/downloads.hpp"

using namespace kc::shell;

TEST(Downloads, FileNameKeepsTheSuggestionButNoPathHiddenDotOrControls) {
    // The part after the last slash is kept, then a leading dot and each control byte become an
    // underscore, while UTF-8 bytes pass through. When nothing usable is left, as with "dir/" or
    // "..", the name is "download".
    const std::pair<std::string, std::string> cases[] = {
        {"metrics_db_1h.csv", "metrics_db_1h.csv"},
        {"web 01-journald-1765944000000.txt", "web 01-journald-1765944000000.txt"},
        {"../../.ssh/authorized_keys", "authorized_keys"},
        {".profile-syslog-1.txt", "_profile-syslog-1.txt"},
        {"a\nb\x1b[31m\x7f.txt", "a_b_[31m_.txt"},
        {"", "download"},
        {"dir/", "download"},
        {"..", "download"},
        {"caf\xc3\xa9.csv", "caf\xc3\xa9.csv"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(download_file_name(in), out) << in;
}

TEST(Downloads, FreePathNumbersTheNameBeforeItsExtensionAndNeverTakesAnExistingFile) {
    std::set<std::filesystem::path> there;
    auto exists = [&](const std::filesystem::path& p) { return there.count(p) > 0; };
    const std::filesystem::path dir = "/home/u/Downloads";
    EXPECT_EQ(free_download_path(dir, "metrics_db_1h.csv", exists), dir / "metrics_db_1h.csv");
    // Numbering starts at 2 and goes on until the callback says no: the plain name and (2) are
    // taken, so (3) is the answer.
    there = {dir / "metrics_db_1h.csv", dir / "metrics_db_1h (2).csv"};
    EXPECT_EQ(free_download_path(dir, "metrics_db_1h.csv", exists), dir / "metrics_db_1h (3).csv");
    there = {dir / "README"};
    EXPECT_EQ(free_download_path(dir, "README", exists), dir / "README (2)");
    there = {dir / "_x"};
    EXPECT_EQ(free_download_path(dir, "_x", exists), dir / "_x (2)");
    // Only the last extension counts, so the number goes after "a.b".
    there = {dir / "a.b.txt"};
    EXPECT_EQ(free_download_path(dir, "a.b.txt", exists), dir / "a.b (2).txt");
}

TEST(Downloads, PayloadNamesTheAddressAndThePathOrTheReason) {
    EXPECT_EQ(download_payload("blob:kestrune://localhost/1f", std::string("/home/u/Downloads/a \"b\".csv"), std::nullopt),
              R"({"url":"blob:kestrune://localhost/1f","path":"/home/u/Downloads/a \"b\".csv","error":null})");
    // A path and a reason exclude each other here; the absent one is written as null and its key
    // stays.
    EXPECT_EQ(download_payload("blob:x", std::nullopt, std::string("No space left on device")),
              R"({"url":"blob:x","path":null,"error":"No space left on device"})");
    // A folder name that is not UTF-8 still gives a valid text.
    EXPECT_EQ(download_payload("u", std::string("/home/u/D\xff/x.txt"), std::nullopt),
              "{\"url\":\"u\",\"path\":\"/home/u/D\xEF\xBF\xBD/x.txt\",\"error\":null}");
}
