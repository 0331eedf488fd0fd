// The one JSON text each call from the page posts: {"cmd", "args", "token"}. Only a message with this
// script's token is taken, and what is taken is the message's own command and arguments.
#include "fuzz_check.hpp"
#include "kc/shell/page_bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kc::fuzz::require;
    const std::string_view text = kc::fuzz::text_of(data, size);
    constexpr std::string_view token = "5eed70ce";
    auto call = kc::shell::parse_call(text, token);
    if (!call) {
        require(!call.error().empty(), "a refusal without a reason");
        return 0;
    }
    auto v = kc::json::parse(text);
    require(v && v->is_object(), "took a message that is not a JSON object");
    const auto* t = v->find("token");
    require(t && t->s == token, "took a message without this script's token");
    const auto* cmd = v->find("cmd");
    require(cmd && cmd->s == call->cmd, "took another command than the message names");
    return 0;
}
