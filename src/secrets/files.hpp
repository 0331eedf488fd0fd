#pragma once
// File-system helpers of the vault (private to this folder).
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kc::secrets::detail {

// Overwrites the bytes with zeros, then empties the text.
void wipe(std::string& s);

// $HOME, else $USERPROFILE.
std::optional<std::filesystem::path> home_dir();
// Creates `dir` and its missing parents with mode 0700; false when it is not a directory afterwards.
bool make_private_dirs(const std::filesystem::path& dir);

enum class ReadState { Ok, Missing, Failed };
ReadState read_whole_file(const std::filesystem::path& path, std::string& out);
// Writes `bytes` to a new 0600 file beside `target` (named "<target>.tmp-<random>", locked while it is
// written), syncs it and renames it over `target`. The error is the system's description of the failure.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes);
// Removes the "<target>.tmp-*" files that a killed write left beside `target` (a file still locked by a
// live writer stays).
void remove_stale_temp_files(const std::filesystem::path& target);
// Opens (creating it 0600, never through a link) the lock file `path` and takes an exclusive flock on it,
// waiting for any other holder, in this process or another. The fd is the caller's to close, which releases
// the lock. The error is the system's description of the failure.
std::expected<int, std::string> lock_exclusive(const std::filesystem::path& path);
// Fills `out` with random bytes from the kernel.
bool random_bytes(unsigned char* out, std::size_t n);

// Runs between writing the temp file and the rename (tests only).
void before_rename();

} // namespace kc::secrets::detail
