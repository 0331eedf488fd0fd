/*
 * Builds the shell command that prints a chosen log and turns such output into LogItem records.
 * command_for picks the command by source name; parse_and_filter takes the output with the same
 * source name, chooses the JSON or the plain-line parser, then drops items that miss the wanted
 * level or search text. JSON entries can bring their own time, unit and priority, while plain
 * lines get the current time, the source name and a level judged by keywords. The only state kept
 * between calls is the case map that to_lower holds for each thread.
 */
#include "kc/collector/logs_collector.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <memory>
#include <unicode/ucasemap.h>

#include "kc/collector/text.hpp"
#include "kc/protocol/json.hpp"

namespace kc {

using namespace collector;

namespace {

// The span of dates the front end's clients read back: years -262144 to 262143.
const std::int64_t kMinSecs = days_from_civil(-262144, 1, 1) * 86400;
const std::int64_t kMaxSecs = days_from_civil(262144, 1, 1) * 86400 - 1;

// Cuts off what is below a millisecond: 1700000000 s with 123456000 ns gives 1700000000123.
std::int64_t millis(Instant t) { return t.secs * 1000 + t.nanos / 1'000'000; }

// Last member with the key, as a map built from the object would hold it.
const json::Value* member(const json::Value& obj, std::string_view key) {
    const json::Value* found = nullptr;
    for (const auto& [k, v] : obj.members)
        if (k == key) found = &v;
    return found;
}

// Null both for a missing key and for a value of another type. journald writes a field that is not
// printable text as an array of byte values, so such a MESSAGE is treated as absent.
const std::string* string_member(const json::Value& obj, std::string_view key) {
    const json::Value* v = member(obj, key);
    return v && v->type == json::Value::Type::String ? &v->s : nullptr;
}

// Maps syslog priorities, where a lower number is more severe: "2" gives CRIT, "3" ERROR, "6" INFO
// and "7" DEBUG. A missing, malformed or over-255 value falls back to INFO, so a bad field never
// hides or inflates an entry's level.
std::string level_of_priority(const json::Value& entry) {
    const std::string* p = string_member(entry, "PRIORITY");
    if (!p) return "INFO";
    std::string_view s = *p;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9') return "INFO";
    unsigned v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first non-digit without an error, so the end pointer must be checked
    // too: "3x" is refused, not read as 3.
    if (ec != std::errc() || end != s.data() + s.size() || v > 255) return "INFO";
    if (v <= 2) return "CRIT";
    if (v == 3) return "ERROR";
    if (v == 4) return "WARN";
    if (v <= 6) return "INFO";
    return "DEBUG";
}

// Splits journald's microseconds since the epoch into seconds and nanoseconds: "1700000000123456"
// gives 1700000000 s and 123456000 ns. An empty result makes parse_journalctl_json use its clock
// instead.
std::optional<Instant> realtime_of(const json::Value& entry) {
    const std::string* p = string_member(entry, "__REALTIME_TIMESTAMP");
    if (!p) return std::nullopt;
    std::string_view s = *p;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || !((s.front() >= '0' && s.front() <= '9') || s.front() == '-')) return std::nullopt;
    std::int64_t us = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), us);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    // Division truncates toward zero, so -1500000 gives -1 s and a remainder of -500000, which the
    // unsigned nanosecond field cannot hold; -2000000 leaves no remainder and passes.
    const std::int64_t secs = us / 1'000'000, rem = us % 1'000'000;
    if (rem < 0) return std::nullopt; // before the epoch and not on a whole second
    // A 64-bit microsecond count reaches some 292,000 years either side of 1970, beyond the span
    // above, so a number that parsed well can still fall outside it.
    if (secs < kMinSecs || secs > kMaxSecs) return std::nullopt;
    return Instant{secs, static_cast<std::uint32_t>(rem * 1000)};
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lo(x) == lo(y);
           });
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

std::vector<std::string> LogsCollector::get_available_sources() {
    return {"journald", "auth.log", "syslog", "nginx_access", "nginx_error", "dmesg"};
}

// Keeps the line count that goes into the commands between 10 and 500: 3 becomes 10 and 9999
// becomes 500.
std::uint32_t LogsCollector::clamp_limit(std::uint32_t limit) { return std::clamp<std::uint32_t>(limit, 10, 500); }

// The source is only compared, never pasted into the command; the clamped number and a constant
// are all that is formatted in. For auth.log and syslog the journal is read when tail fails, as it
// does where the file does not exist.
std::string LogsCollector::command_for(std::string_view source, std::uint32_t limit) {
    const std::uint32_t n = clamp_limit(limit);
    if (source == "journald") return fmt::format("journalctl -n {} -o json --no-pager 2>/dev/null", n);
    if (source == "auth.log")
        return fmt::format("tail -n {} /var/log/auth.log 2>/dev/null || journalctl -u ssh -n {} --no-pager 2>/dev/null",
                           n, n);
    if (source == "syslog")
        return fmt::format("tail -n {} /var/log/syslog 2>/dev/null || journalctl -n {} --no-pager 2>/dev/null", n, n);
    if (source == "nginx_access") return fmt::format("tail -n {} /var/log/nginx/access.log 2>/dev/null", n);
    if (source == "nginx_error") return fmt::format("tail -n {} /var/log/nginx/error.log 2>/dev/null", n);
    // A pipeline's status is its last command's: each form is tried on its own first. When neither can
    // read the kernel log, its complaint goes to the error output and the status says so.
    if (source == "dmesg")
        return fmt::format("if dmesg -T >/dev/null 2>&1; then dmesg -T 2>/dev/null | tail -n {0}; "
                           "elif dmesg >/dev/null 2>&1; then dmesg 2>/dev/null | tail -n {0}; "
                           "else dmesg >/dev/null; exit {1}; fi",
                           n, kDmesgUnreadable);
    // Any other text never reaches the command line (a unit name's journal is read by its own command).
    return fmt::format("journalctl -n {} --no-pager 2>/dev/null", n);
}

// Escapes are stripped before trimming, since blanks may stand behind a colour code. Matching runs
// on a lowered copy so that the message can quote the tool's own spelling, as in "Operation not
// permitted".
std::string LogsCollector::dmesg_unreadable_error(std::string_view stderr_text) {
    std::string detail(collector::trim(collector::strip_terminal_escapes(stderr_text)));
    const std::string lower = to_lower(detail);
    if (lower.find("not permitted") != std::string::npos || lower.find("permission denied") != std::string::npos)
        return "The kernel log is restricted on this server: only root may read it (" + detail + ")";
    if (detail.empty()) detail = "dmesg failed";
    return "The kernel log cannot be read on this server: " + detail;
}

std::vector<LogItem> LogsCollector::parse_journalctl_json(std::string_view output) {
    return parse_journalctl_json(output, [] { return Instant::now(); });
}

// Reads one JSON value per line; blank lines and lines that do not parse are skipped. A value that
// parses but is no object still yields an item, with unit "system", level INFO and the clock's
// time. The clock is called once for each item without a usable timestamp.
std::vector<LogItem> LogsCollector::parse_journalctl_json(std::string_view output, const Clock& now) {
    std::vector<LogItem> items;
    for (std::string_view raw : split_lines(output)) {
        std::string_view line = trim(raw);
        if (line.empty()) continue;
        auto value = json::parse(line);
        if (!value) continue;
        LogItem item;
        item.unit = "system";
        item.level = "INFO";
        std::optional<Instant> when;
        if (value->is_object()) {
            if (const std::string* m = string_member(*value, "MESSAGE")) item.message = *m;
            // The systemd unit wins over the syslog identifier; "system" stays when neither is a
            // string.
            if (const std::string* u = string_member(*value, "_SYSTEMD_UNIT")) item.unit = *u;
            else if (const std::string* i = string_member(*value, "SYSLOG_IDENTIFIER")) item.unit = *i;
            item.level = level_of_priority(*value);
            when = realtime_of(*value);
        }
        item.timestamp = when ? *when : now();
        // The item's index is added because several entries can share a millisecond: the first two
        // would be "1700000000123-0" and "1700000000123-1". The timestamp must be set before this
        // line, and the item pushed after it.
        item.id = fmt::format("{}-{}", millis(item.timestamp), items.size());
        item.source = "journald";
        items.push_back(std::move(item));
    }
    return items;
}

// Every item gets the same time, since the line's own date is not read. The id uses the line's
// index in the output, skipped lines included: with a blank second line the ids end in -0 and -2.
std::vector<LogItem> LogsCollector::parse_plain_lines(std::string_view output, std::string_view source, Instant now) {
    std::vector<LogItem> items;
    const std::int64_t ms = millis(now);
    auto lines = split_lines(output);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        std::string_view line = trim(lines[k]);
        // journalctl's word for an empty journal is no entry of it.
        if (line.empty() || line == "-- No entries --") continue;
        // ASCII lowering finds the same keywords as the full mapping: no other character lowers to
        // an ASCII letter of "error", "failed" or "warn".
        const std::string lower = ascii_lower(line);
        LogItem item;
        item.id = fmt::format("{}-{}", ms, k);
        item.timestamp = now;
        // Errors are tested first, so "warning: reload failed" is ERROR. These are substring
        // matches: "0 errors" counts as ERROR as well.
        if (lower.find("error") != std::string::npos || lower.find("failed") != std::string::npos) item.level = "ERROR";
        else if (lower.find("warn") != std::string::npos) item.level = "WARN";
        else item.level = "INFO";
        item.unit = std::string(source);
        item.message = std::string(line);
        item.source = std::string(source);
        items.push_back(std::move(item));
    }
    return items;
}

// No level, an empty one or "ALL" keeps the whole list. Otherwise the level must match in full,
// ignoring ASCII case: "error" keeps ERROR items only.
void LogsCollector::filter_level(std::vector<LogItem>& items, const std::optional<std::string>& level) {
    if (!level || level->empty() || *level == "ALL") return;
    std::erase_if(items, [&](const LogItem& i) { return !ascii_iequal(i.level, *level); });
}

// A search of blanks alone filters nothing. Otherwise the needle is used untrimmed, so blanks
// around a word must match too. The predicate returns true for items to drop.
void LogsCollector::filter_search(std::vector<LogItem>& items, const std::optional<std::string>& search,
                                  bool match_unit) {
    if (!search || !has_non_space(*search)) return;
    const std::string needle = to_lower(*search);
    std::erase_if(items, [&](const LogItem& i) {
        if (to_lower(i.message).find(needle) != std::string::npos) return false;
        return !(match_unit && to_lower(i.unit).find(needle) != std::string::npos);
    });
}

std::vector<LogItem> LogsCollector::parse_and_filter(std::string_view source, std::string_view output,
                                                     const std::optional<std::string>& filter_level_text,
                                                     const std::optional<std::string>& search) {
    // Output without a "MESSAGE" key is read as plain lines even for journald. The same flag
    // decides whether the search looks at units: a plain item's unit is just the source name, so
    // searching "syslog" there would match every line.
    const bool journal = source == "journald" && output.find("\"MESSAGE\"") != std::string_view::npos;
    auto items = journal ? parse_journalctl_json(output) : parse_plain_lines(output, source, Instant::now());
    filter_level(items, filter_level_text);
    filter_search(items, search, journal);
    return items;
}

// Full Unicode lowering through ICU, with ASCII lowering as the fallback whenever ICU fails. Both
// the search needle and the searched text pass through here, so they fold alike.
std::string LogsCollector::to_lower(std::string_view text) {
    if (text.empty()) return {};
    UErrorCode err = U_ZERO_ERROR;
    // One case map per thread: opening one costs more than lowering a log line.
    thread_local std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &err), &ucasemap_close);
    // The map is opened once per thread, so a failed open leaves it null and later calls on that
    // thread take this path too.
    if (!map) return ascii_lower(text);
    // Lower-casing can grow the text (one code point can map to several); retry once with the size asked for.
    std::string out(text.size() + 16, '\0');
    auto run = [&] {
        // ICU functions return at once when handed a failed status, so the retry needs it reset.
        err = U_ZERO_ERROR;
        return ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                    static_cast<int32_t>(text.size()), &err);
    };
    int32_t n = run();
    // On overflow ICU returns the length it needs. Twenty "İ" take 40 bytes and lower to 60, more
    // than the 56 provided, so the second run gets 61, one spare for the terminator.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(n) + 1, '\0');
        n = run();
    }
    if (U_FAILURE(err)) return ascii_lower(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

} // namespace kc
