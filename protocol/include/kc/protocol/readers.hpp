#pragma once
// Strict readers of JSON values into typed fields, with the mismatch texts the command interface answers.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "kc/protocol/json.hpp"
#include "kc/protocol/records.hpp"
#include "kc/protocol/time.hpp"

namespace kc::read {

template <class T> using Result = std::expected<T, std::string>;

Result<std::string> text(const json::Value& v);
Result<std::optional<std::string>> optional_text(const json::Value& v);
Result<std::uint16_t> u16(const json::Value& v);
Result<std::uint32_t> u32(const json::Value& v);
Result<std::int32_t> i32(const json::Value& v);
Result<bool> boolean(const json::Value& v);
Result<Instant> instant(const json::Value& v);

Result<AuthType> auth_type(const json::Value& v);
Result<ServerConfig> server_config(const json::Value& v);

} // namespace kc::read
