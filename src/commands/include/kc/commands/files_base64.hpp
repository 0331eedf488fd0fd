#pragma once
// Strict standard Base64 (RFC 4648 alphabet, canonical padding, no white space, zero trailing bits).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kc::commands {

// The error is the fault's description: "Invalid symbol {}, offset {}.", "Invalid input length: {}",
// "Invalid last symbol {}, offset {}." or "Invalid padding". The bytes come in a string, as the upload sends them.
std::expected<std::string, std::string> decode_base64_strict(std::string_view input);

} // namespace kc::commands
