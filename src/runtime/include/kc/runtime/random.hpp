#pragma once
// Random bytes from the kernel, the one source for names, nonces and keys.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <system_error>

namespace kc::runtime {

// Fills `out` through getrandom (again after a signal). A failure is an error, never a weaker source.
std::expected<void, std::error_code> random_bytes(std::span<std::uint8_t> out);

// `n` random bytes as 2n lowercase hex digits. For callers with no error path: a failure throws
// std::system_error, which a command's task answers as its error.
std::string random_hex(std::size_t n);

} // namespace kc::runtime
