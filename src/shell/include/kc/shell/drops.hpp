#pragma once
// Files dropped on the window from the desktop. This WebKitGTK hands a page no file contents from a drop, so
// the shell reads the files the user dropped and gives them to the page as one drop event of its own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kc::shell {

// Larger files are handed over by name and size only: the page refuses them before it would read them.
inline constexpr std::uint64_t kDropReadLimit = 64ull * 1024 * 1024;

struct DroppedFile {
    std::string name;                  // shown name, valid UTF-8
    std::uint64_t size = 0;
    std::optional<std::string> base64; // the bytes; none above the read limit
};

// Script for the page: a "drop" event carrying the files, sent to the element under (x, y) in CSS pixels.
std::string drop_script(const std::vector<DroppedFile>& files, double x, double y);

} // namespace kc::shell
