#pragma once
// Files the page hands to the window as downloads (the metrics and log exports). WebKit writes them; the shell
// picks the place, never over a file that is there already, and tells the page where each one went or why it
// failed, so the page can say so.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kc::shell {

// Sent to the page when a download has ended: {"url": the address the page downloaded, "path": where the file
// is, or null, "error": why it failed, or null}.
inline constexpr std::string_view kDownloadEvent = "shell://download-done";

// A file name from the page's suggestion: its last path part, with control characters replaced and no leading
// dot (a hidden file is lost to the user); "download" when nothing is left.
std::string download_file_name(std::string_view suggested);

// The first of "name.ext", "name (2).ext", "name (3).ext", ... in `dir` that `exists` does not report.
std::filesystem::path free_download_path(const std::filesystem::path& dir, std::string_view name,
                                         const std::function<bool(const std::filesystem::path&)>& exists);

// The event's payload; paths and texts that are not valid UTF-8 are shown with replacement characters.
std::string download_payload(std::string_view url, const std::optional<std::string>& path,
                             const std::optional<std::string>& error);

} // namespace kc::shell
