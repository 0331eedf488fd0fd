#include "kc/collector/process_collector.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <fmt/format.h>

#include "kc/collector/text.hpp"

namespace kc {

using namespace collector;

namespace {

// "ps aux" prints USER PID %CPU %MEM VSZ RSS TTY STAT START TIME COMMAND and no parent pid.
bool is_aux_header(std::string_view header) {
    auto t = split_whitespace(header);
    return t.size() >= 11 && t[0] == "USER" && t[1] == "PID" && t[2] == "%CPU" && t[5] == "RSS" &&
           t[7] == "STAT" && t[10] == "COMMAND";
}

// The header of a listing whose columns are named by it: BusyBox ps ("PID PPID USER RSS STAT COMMAND",
// "PID USER TIME COMMAND", "PID USER VSZ STAT COMMAND"). The full listing's own header is not one: its
// lines are read by position.
bool is_named_header(const std::vector<std::string_view>& t) {
    if (t.size() < 2 || t[0] != "PID") return false;
    if (t.size() >= 4 && t[3] == "%CPU") return false;
    const auto last = t.back();
    return last == "COMMAND" || last == "CMD" || last == "ARGS";
}

// BusyBox prints sizes as kibibytes, or with a unit once they grow ("16m", "1.2g").
std::uint64_t scaled_rss_bytes(std::string_view token) {
    if (token.empty()) return 0;
    std::uint64_t scale = 1024;
    switch (token.back()) {
    case 'k': case 'K': scale = 1024; token.remove_suffix(1); break;
    case 'm': case 'M': scale = 1024ull << 10; token.remove_suffix(1); break;
    case 'g': case 'G': scale = 1024ull << 20; token.remove_suffix(1); break;
    case 't': case 'T': scale = 1024ull << 30; token.remove_suffix(1); break;
    default: break;
    }
    if (token.find('.') == std::string_view::npos) {
        const std::uint64_t v = read_u64(token);
        return v > UINT64_MAX / scale ? UINT64_MAX : v * scale;
    }
    const double v = static_cast<double>(read_f32(token)) * static_cast<double>(scale);
    if (v <= 0) return 0;
    // Past 2^64 the conversion is undefined: saturate, as a whole number does.
    return v >= 0x1p64 ? UINT64_MAX : static_cast<std::uint64_t>(v);
}

ProcessItem named_item(const std::vector<std::string_view>& header, const std::vector<std::string_view>& t) {
    // A share that the listing does not show is unknown (null in the answer), not a measured 0.
    ProcessItem p;
    p.cpu_percent = p.mem_percent = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t c = 0; c < header.size(); ++c) {
        const auto name = header[c];
        if (c + 1 == header.size()) {
            p.command = join(t, c);
            break;
        }
        const auto v = t[c];
        if (name == "PID") p.pid = read_u32(v);
        else if (name == "PPID") p.ppid = read_u32(v);
        else if (name == "USER") p.user = std::string(v);
        else if (name == "%CPU") p.cpu_percent = read_f32(v);
        else if (name == "%MEM") p.mem_percent = read_f32(v);
        else if (name == "RSS") p.mem_rss_bytes = scaled_rss_bytes(v);
        else if (name == "STAT") p.state = std::string(v);
        else if (name == "START" || name == "STARTED") p.started = std::string(v);
    }
    return p;
}

// Kibibytes to bytes; an absurd size saturates instead of wrapping.
std::uint64_t rss_bytes(std::string_view token) {
    const std::uint64_t kib = read_u64(token);
    return kib > UINT64_MAX / 1024 ? UINT64_MAX : kib * 1024;
}

bool is_month(std::string_view t) {
    static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (auto m : kMonths)
        if (t == m) return true;
    return false;
}

bool is_day(std::string_view t) {
    return (t.size() == 1 || t.size() == 2) && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The account names of the uids after the listing, from passwd lines ("name:x:uid:..."); the first line
// for a uid wins, as with getent. A name may hold blanks, never a colon.
std::map<std::string, std::string, std::less<>> account_names(const std::vector<std::string_view>& lines,
                                                              std::size_t from) {
    std::map<std::string, std::string, std::less<>> names;
    for (std::size_t k = from; k < lines.size(); ++k) {
        std::string_view l = lines[k];
        const auto c1 = l.find(':');
        if (c1 == std::string_view::npos || c1 == 0) continue;
        const auto c2 = l.find(':', c1 + 1);
        if (c2 == std::string_view::npos) continue;
        const auto c3 = l.find(':', c2 + 1);
        std::string_view uid = l.substr(c2 + 1, c3 == std::string_view::npos ? std::string_view::npos : c3 - c2 - 1);
        if (uid.empty() || !std::all_of(uid.begin(), uid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        names.emplace(std::string(uid), std::string(l.substr(0, c1)));
    }
    return names;
}

} // namespace

std::vector<ProcessItem> ProcessCollector::parse_ps_output(std::string_view output) {
    std::vector<ProcessItem> items;
    auto lines = split_lines(output);
    if (lines.empty()) return items;
    // A listing by uid carries the names after it: a name with a blank (a directory user) is no column.
    std::map<std::string, std::string, std::less<>> names;
    for (std::size_t k = 1; k < lines.size(); ++k)
        if (trim(lines[k]) == kAccountsLine) {
            names = account_names(lines, k + 1);
            lines.resize(k);
            break;
        }
    const bool by_uid = [&] {
        auto h = split_whitespace(lines.front());
        return h.size() >= 3 && h[0] == "PID" && h[2] == "UID";
    }();
    auto user_of = [&](std::string_view token) {
        if (!by_uid) return std::string(token);
        auto it = names.find(token);
        return it == names.end() ? std::string(token) : it->second;
    };
    const bool aux = is_aux_header(lines.front());
    const auto header = split_whitespace(lines.front());
    const bool named = is_named_header(header);
    for (std::size_t k = 1; k < lines.size(); ++k) {
        std::string_view line = trim(lines[k]);
        if (line.empty()) continue;
        auto t = split_whitespace(line);
        ProcessItem p;
        if (named) {
            if (t.size() < header.size()) continue;
            p = named_item(header, t);
        } else if (aux) {
            if (t.size() < 11) continue;
            p.pid = read_u32(t[1]);
            p.user = std::string(t[0]);
            p.cpu_percent = read_f32(t[2]);
            p.mem_percent = read_f32(t[3]);
            p.mem_rss_bytes = rss_bytes(t[5]);
            p.state = std::string(t[7]);
            p.started = std::string(t[8]);
            p.command = join(t, 10);
        } else {
            if (t.size() < 9) continue;
            p.pid = read_u32(t[0]);
            p.ppid = read_u32(t[1]);
            p.user = user_of(t[2]);
            p.cpu_percent = read_f32(t[3]);
            p.mem_percent = read_f32(t[4]);
            p.mem_rss_bytes = rss_bytes(t[5]);
            p.state = std::string(t[6]);
            // ps prints the start of a process older than a day as two words ("Dec 16").
            const bool dated = t.size() >= 10 && is_month(t[7]) && is_day(t[8]);
            p.started = dated ? fmt::format("{} {}", t[7], t[8]) : std::string(t[7]);
            p.command = join(t, dated ? 9 : 8);
        }
        items.push_back(std::move(p));
    }
    return items;
}

} // namespace kc
