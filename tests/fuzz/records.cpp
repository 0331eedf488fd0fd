// The strict record readers that take the page's arguments and the stored settings. Whatever reads as a
// record is written back by our own writer and reads again as the same record.
#include "fuzz_check.hpp"
#include "kc/protocol/readers.hpp"
#include "kc/protocol/settings.hpp"

namespace {

using kc::fuzz::require;
namespace read = kc::read;

void read_all(const kc::json::Value& v) {
    if (auto s = read::text(v)) require(kc::fuzz::valid_utf8(*s), "a text read holds invalid UTF-8");
    (void)read::optional_text(v);
    (void)read::u16(v);
    (void)read::u32(v);
    (void)read::i32(v);
    (void)read::boolean(v);
    (void)read::auth_type(v);
    if (auto t = read::instant(v)) {
        auto again = read::instant(kc::fuzz::written_and_read(*t));
        require(again && *again == *t, "a time does not read back as itself");
    }
    if (auto c = read::server_config(v)) {
        auto again = read::server_config(kc::fuzz::written_and_read(*c));
        require(again && kc::json::to_json(*again) == kc::json::to_json(*c), "a server does not read back as itself");
    }
    if (auto s = kc::read_app_settings(v)) {
        auto again = kc::read_app_settings(kc::fuzz::written_and_read(*s));
        require(again && *again == *s, "settings do not read back as themselves");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kc::fuzz::text_of(data, size);
    (void)kc::read_app_settings_text(text);
    auto v = kc::json::parse(text);
    if (!v) return 0;
    read_all(*v);
    for (const auto& [key, member] : v->members) read_all(member);
    for (const auto& item : v->items) read_all(item);
    return 0;
}
