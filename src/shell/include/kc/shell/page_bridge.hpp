#pragma once
// The page side of the command channel: the script placed into the page before its own scripts run, and
// the reading of the one JSON text that each call posts.
#include <expected>
#include <string>
#include <string_view>

#include "kc/protocol/json.hpp"

namespace kc::shell {

// Name of the frozen global the page uses, and of the message handler behind it.
inline constexpr std::string_view kBridgeGlobal = "__KESTRUNE_BRIDGE__";
inline constexpr std::string_view kMessageHandler = "kestrune";

// Calls whose JSON text reaches this many characters are POSTed to kCallPath of our own origin instead of posted as a
// script message: WebKit hands a request body over as bytes, where a message text is converted to and from
// UTF-16 and UTF-8 on its way (measured for a 28 MB upload: 140 ms against 390 ms).
inline constexpr std::size_t kLargeCall = 1u << 20;
inline constexpr std::string_view kCallPath = "/__kc_call";
// Such a POST carries the token in this header too: WebKit's reading of a body that is not plain bytes (a
// Blob) ends the whole process, so a body is read only once the header shows the bridge sent it.
inline constexpr std::string_view kCallHeader = "X-Kestrune-Call";

// The injected script. `token` travels with every call, so that only this script's calls are taken.
std::string bridge_script(std::string_view token);

// A fresh random token (hex).
std::string random_token();

struct PageCall {
    std::string cmd;
    json::Value args;
};

// Reads {"cmd": text, "args": value, "token": text}. The error is the answer text.
std::expected<PageCall, std::string> parse_call(std::string_view text, std::string_view token);
// The same for a text the caller gives up: an upload's value keeps its buffer (json::parse_owned).
std::expected<PageCall, std::string> parse_owned_call(std::string&& text, std::string_view token);

} // namespace kc::shell
