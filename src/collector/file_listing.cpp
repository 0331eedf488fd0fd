#include "kc/collector/file_listing.hpp"

#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <charconv>
#include <fmt/format.h>

#include "kc/collector/files_text.hpp"
#include "kc/collector/text.hpp"
#include "kc/protocol/utf8.hpp"

namespace kc::collector {

std::string join_listing_path(std::string_view dir, std::string_view name) {
    std::string out;
    if (dir == "/") {
        out = "/";
    } else {
        while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
        out.assign(dir);
        out += '/';
    }
    out += name;
    return out;
}

std::optional<std::string> decode_ls_escapes(std::string_view text) {
    if (text.find_first_of("\\ ") == std::string_view::npos) return std::string(text); // nearly every name
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (c == ' ') return std::nullopt; // ls writes a blank of a name as "\ "
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++k == text.size()) return std::nullopt;
        const char e = text[k];
        switch (e) {
        case '\\': out += '\\'; continue;
        case ' ': out += ' '; continue;
        case 'a': out += '\a'; continue;
        case 'b': out += '\b'; continue;
        case 'f': out += '\f'; continue;
        case 'n': out += '\n'; continue;
        case 'r': out += '\r'; continue;
        case 't': out += '\t'; continue;
        case 'v': out += '\v'; continue;
        default: break;
        }
        // Always three octal digits, so a digit after the escape is never read into it.
        auto octal = [](char d) { return d >= '0' && d <= '7'; };
        if (k + 2 >= text.size() || !octal(e) || e > '3' || !octal(text[k + 1]) || !octal(text[k + 2]))
            return std::nullopt;
        out += static_cast<char>(((e - '0') << 6) | ((text[k + 1] - '0') << 3) | (text[k + 2] - '0'));
        k += 2;
    }
    return out;
}

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_iso_date(std::string_view s) {
    return s.size() == 10 && s[4] == '-' && s[7] == '-' && all_digits(s.substr(0, 4)) && all_digits(s.substr(5, 2)) &&
           all_digits(s.substr(8, 2));
}

bool is_clock(std::string_view s) {
    return s.size() >= 8 && s[2] == ':' && s[5] == ':' && all_digits(s.substr(0, 2)) && all_digits(s.substr(3, 2)) &&
           all_digits(s.substr(6, 2));
}

int month_number(std::string_view m) {
    static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int k = 0; k < 12; ++k)
        if (m == kMonths[k]) return k + 1;
    return 0;
}

// The columns before the name; `name` and `target` are raw bytes, `exact` false when they may not be.
struct Raw {
    std::string_view permissions, owner;
    std::uint64_t size = 0;
    std::string modified;
    std::string name, target;
    bool has_target = false;
    bool exact = true;
};

// A row names its file only when the name is known byte for byte and can travel as JSON text.
FileEntryItem make_entry(Raw r, std::string_view dir_text) {
    FileEntryItem e;
    e.permissions = utf8::lossy(r.permissions);
    e.is_dir = !e.permissions.empty() && e.permissions.front() == 'd';
    e.owner = utf8::lossy(r.owner);
    e.size = r.size;
    e.modified = std::move(r.modified);
    if (utf8::valid(r.name)) {
        if (r.exact) e.path = join_listing_path(dir_text, r.name);
        e.name = std::move(r.name);
    } else {
        e.name = utf8::lossy(r.name);
    }
    if (r.has_target) e.name += " -> " + utf8::lossy(r.target);
    return e;
}

// Columns of one listing line, counted from 1; a line of usual width takes no allocation.
struct Columns {
    std::string_view line;
    boost::container::small_vector<std::pair<std::size_t, std::size_t>, 16> at;
    explicit Columns(std::string_view l) : line(l) { unicode_ws::columns_into(l, at); }
    std::size_t size() const { return at.size(); }
    std::string_view operator()(std::size_t i) const {
        return i <= at.size() ? line.substr(at[i - 1].first, at[i - 1].second - at[i - 1].first) : std::string_view();
    }
    // Columns `i` to `j` as the line holds them, the blanks between included.
    std::string_view span(std::size_t i, std::size_t j) const {
        return line.substr(at[i - 1].first, at[j - 1].second - at[i - 1].first);
    }
    // What follows column `i` and the one blank after it.
    std::string_view after(std::size_t i) const {
        std::size_t from = at[i - 1].second;
        from += unicode_ws::space_at(line, from);
        return line.substr(from);
    }
};

// GNU `ls -lab`: the name and a link's target are escaped, the " -> " between them is not. The date and
// time are found by their form, not by counting columns, so a group such as "domain users" moves nothing.
// Without the group column (`ls -labG`) the owner is what stands between the links and the size.
std::vector<FileEntryItem> parse_escaped_listing(std::string_view output, std::string_view dir_text, bool group) {
    std::vector<FileEntryItem> out;
    auto all = unicode_ws::lines(output);
    out.reserve(all.size());
    for (std::size_t k = group ? 1 : 2; k < all.size(); ++k) { // after the marker line, the "total" line
        Columns col(all[k]);
        // permissions, links, owner, group, size, then the date
        std::size_t d = group ? 6 : 5;
        while (d + 1 < col.size() && !(is_iso_date(col(d)) && col(d + 1).size() == 8 && is_clock(col(d + 1)))) ++d;
        if (d + 1 >= col.size()) continue;
        Raw r;
        r.permissions = col(1);
        // A device's size column is "major, minor".
        const bool device = group ? col(d - 2).ends_with(',')
                                  : r.permissions.starts_with('c') || r.permissions.starts_with('b');
        if (group) {
            r.owner = col(3);
        } else {
            const std::size_t last = d - (device ? 3 : 2);
            if (last < 3) continue;
            r.owner = col.span(3, last);
        }
        r.size = device ? 0 : read_u64(col(d - 1));
        r.modified.reserve(col(d).size() + 1 + col(d + 1).size());
        r.modified.append(col(d)).append(1, ' ').append(col(d + 1));
        std::string_view text = col.after(d + 1);
        std::string_view name_text = text, target_text;
        std::size_t blank = 0; // the first blank that no backslash escapes
        while (blank < text.size() && text[blank] != ' ') blank += text[blank] == '\\' ? 2 : 1;
        if (blank < text.size()) {
            name_text = text.substr(0, blank);
            if (r.permissions.starts_with("l") && text.substr(blank).starts_with(" -> ")) {
                target_text = text.substr(blank + 4);
                r.has_target = true;
            } else {
                name_text = text; // not a form ls writes: shown as it came, never acted on
            }
        }
        auto name = decode_ls_escapes(name_text);
        auto target = decode_ls_escapes(target_text);
        r.exact = name.has_value();
        r.name = name ? std::move(*name) : std::string(name_text);
        r.target = target ? std::move(*target) : std::string(target_text);
        if (r.name == "." || r.name == "..") continue;
        out.push_back(make_entry(std::move(r), dir_text));
    }
    return out;
}

// The day of a month as `ls -e` prints it: one or two digits, 1 to 31.
std::optional<unsigned> day_of_month(std::string_view s) {
    unsigned day = 0;
    if (s.empty() || s.size() > 2 || !all_digits(s)) return std::nullopt;
    std::from_chars(s.data(), s.data() + s.size(), day);
    if (day < 1 || day > 31) return std::nullopt;
    return day;
}

// The lines of a listing made with `ls -la --full-time` or `ls -lae` (BusyBox without `stat` or `od`).
// The date is found by its form, not by counting columns, so an owner or group such as "domain users"
// moves nothing; a line without a date of either form is skipped.
std::vector<FileEntryItem> parse_full_time_listing(std::string_view output, std::string_view dir_text) {
    std::vector<FileEntryItem> out;
    auto all = unicode_ws::lines(output);
    for (std::size_t k = 2; k < all.size(); ++k) { // the marker line, then the "total" line
        Columns col(all[k]);
        if (col.size() < 9) continue;
        std::string modified;
        std::size_t d = 6, last_time_col = 0; // permissions, links, owner, group, size, then the date
        for (; d + 1 < col.size() && last_time_col == 0; ++d) {
            if (is_iso_date(col(d)) && is_clock(col(d + 1))) {
                modified = std::string(col(d)) + " " + std::string(col(d + 1).substr(0, 8));
                last_time_col = d + 1;
                // --full-time adds the zone ("+0000") after the time.
                auto zone = col(d + 2);
                if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') && all_digits(zone.substr(1)))
                    last_time_col = d + 2;
            } else if (auto day = day_of_month(col(d + 2)); day && month_number(col(d + 1)) != 0 &&
                                                             is_clock(col(d + 3)) && col(d + 4).size() == 4 &&
                                                             all_digits(col(d + 4))) {
                // -e: weekday, month, day, time, year.
                modified = fmt::format("{}-{:02}-{:02} {}", col(d + 4), month_number(col(d + 1)), *day,
                                       col(d + 3).substr(0, 8));
                last_time_col = d + 4;
            }
        }
        --d; // the date's first column
        if (last_time_col == 0 || last_time_col >= col.size()) continue;
        std::string_view name = col.after(last_time_col);
        if (name == "." || name == "..") continue;
        // A device's size column is "major, minor".
        const bool device = col(d - 2).ends_with(',');
        Raw r;
        r.permissions = col(1);
        r.owner = col(3);
        r.size = device ? 0 : read_u64(col(d - 1));
        r.modified = std::move(modified);
        if (r.permissions.starts_with("l"))
            if (auto arrow = name.find(" -> "); arrow != std::string_view::npos) {
                r.target = std::string(name.substr(arrow + 4));
                r.has_target = true;
                name = name.substr(0, arrow);
            }
        r.name = std::string(name);
        // "?" stands for any byte this ls would not print; U+FFFD for one that was not UTF-8.
        r.exact = name.find('?') == std::string_view::npos && name.find("\xEF\xBF\xBD") == std::string_view::npos;
        out.push_back(make_entry(std::move(r), dir_text));
    }
    return out;
}

// The bytes of the hex lines that `od -An -v -tx1` printed; nothing when anything else is there.
std::optional<std::string> hex_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 3);
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t k = 0; k < text.size();) {
        const char c = text[k];
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            ++k;
            continue;
        }
        if (k + 1 >= text.size() || digit(c) < 0 || digit(text[k + 1]) < 0) return std::nullopt;
        out += static_cast<char>(digit(c) << 4 | digit(text[k + 1]));
        k += 2;
    }
    return out;
}

// Reads NUL-ended fields of the exact form.
struct Fields {
    std::string_view data;
    std::size_t pos = 0;
    bool done() const { return pos >= data.size(); }
    std::optional<std::string_view> next() {
        auto nul = data.find('\0', pos);
        if (nul == std::string_view::npos) return std::nullopt;
        auto f = data.substr(pos, nul - pos);
        pos = nul + 1;
        return f;
    }
    std::optional<char> byte() {
        if (pos >= data.size()) return std::nullopt;
        return data[pos++];
    }
};

// One `stat -c '%A %h %U %s %y %n'` record of the name `name`, starting at `pos` of `text`: the columns,
// a blank, the name's own bytes and a line feed. The columns hold no line feed, so the first one after
// `pos` is the first of the name's own or the record's last: that fixes where the name starts.
bool stat_record(std::string_view text, std::size_t& pos, std::string_view name, Raw& r) {
    const std::size_t lf = text.find('\n', pos);
    const std::size_t first_lf_in_name = std::min(name.find('\n'), name.size());
    if (lf == std::string_view::npos || lf < pos + 1 + first_lf_in_name) return false;
    const std::size_t q = lf - 1 - first_lf_in_name;
    if (text[q] != ' ' || text.substr(q + 1, name.size()) != name || text.substr(q + 1 + name.size(), 1) != "\n")
        return false;
    std::vector<std::string_view> cols;
    for (std::string_view rest = text.substr(pos, q - pos); !rest.empty();) {
        auto blank = rest.find(' ');
        cols.push_back(rest.substr(0, blank));
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    pos = q + name.size() + 2;
    // The owner may hold blanks: the size is the column before the date.
    std::size_t d = 4;
    while (d + 1 < cols.size() && !(is_iso_date(cols[d]) && is_clock(cols[d + 1]))) ++d;
    if (d + 1 >= cols.size()) return false;
    r.permissions = cols[0];
    r.owner = text.substr(static_cast<std::size_t>(cols[2].data() - text.data()),
                          static_cast<std::size_t>(cols[d - 1].data() - cols[2].data()) - 1);
    const bool device = r.permissions.starts_with("c") || r.permissions.starts_with("b");
    r.size = device ? 0 : read_u64(cols[d - 1]);
    r.modified = std::string(cols[d]) + " " + std::string(cols[d + 1].substr(0, 8));
    return true;
}

// Where `stat -c %N` wrote the record of `name` at `at` (BusyBox: 'name' or 'name' -> 'target'; GNU
// under QUOTING_STYLE=literal: the same without quotes): the quote used and where the record goes on.
std::optional<std::pair<std::string_view, std::size_t>> link_record_at(std::string_view text, std::size_t at,
                                                                       std::string_view name) {
    for (std::string_view q : {std::string_view("'"), std::string_view()}) {
        std::string_view rest = text.substr(std::min(at, text.size()));
        if (!rest.starts_with(q) || !rest.substr(q.size()).starts_with(name) ||
            !rest.substr(q.size() + name.size()).starts_with(q))
            continue;
        std::string_view after = rest.substr(2 * q.size() + name.size());
        if (after.starts_with('\n') || after.starts_with(" -> ")) return std::pair(q, at + 2 * q.size() + name.size());
    }
    return std::nullopt;
}

// The targets that `stat -c %N` printed for the names, to be shown only: the names are already known, and
// a target ends where the next name's record begins.
std::vector<std::optional<std::string>> link_targets(std::string_view text, const std::vector<std::string_view>& names) {
    std::vector<std::optional<std::string>> out(names.size());
    std::size_t pos = 0;
    for (std::size_t k = 0; k < names.size(); ++k) {
        auto rec = link_record_at(text, pos, names[k]);
        if (!rec) return out; // lost: the rest is shown without targets
        auto [q, at] = *rec;
        if (text[at] == '\n') {
            pos = at + 1;
            continue;
        }
        at += 4 + q.size(); // " -> " and the quote
        if (at > text.size() || text.substr(at - q.size(), q.size()) != q) return out;
        const std::string end_mark = std::string(q) + "\n";
        bool found = false;
        for (std::size_t end = text.find(end_mark, at); end != std::string_view::npos;
             end = text.find(end_mark, end + 1)) {
            const std::size_t next = end + end_mark.size();
            if (k + 1 == names.size() ? next == text.size() : link_record_at(text, next, names[k + 1]).has_value()) {
                out[k] = std::string(text.substr(at, end - at));
                pos = next;
                found = true;
                break;
            }
        }
        if (!found) return out;
    }
    return out;
}

// The exact form: groups of names, their `stat` records (all in one run, 'b', or one run per name, 'p',
// when the one run failed for some name that went away), and what `stat -c %N` said of them ('n'), or
// nothing ('x': no links, or that run failed).
std::vector<FileEntryItem> parse_stat_listing(std::string_view output, std::string_view dir_text) {
    std::vector<FileEntryItem> out;
    const auto nl = output.find('\n');
    auto bytes = hex_bytes(nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1));
    if (!bytes) return out;
    Fields f{*bytes};
    while (!f.done()) {
        std::vector<std::string_view> names;
        while (true) {
            auto n = f.next();
            if (!n) return out;
            if (n->empty()) break;
            names.push_back(*n);
        }
        auto batch = f.next();
        auto how = f.byte();
        if (!batch || !how) return out;
        std::vector<std::optional<Raw>> rows(names.size());
        if (*how == 'b') {
            std::size_t pos = 0;
            for (std::size_t k = 0; k < names.size(); ++k) {
                Raw r;
                if (!stat_record(*batch, pos, names[k], r)) break; // the walk is lost: the rest is not listed
                rows[k] = std::move(r);
            }
        } else if (*how == 'p') {
            for (std::size_t k = 0; k < names.size(); ++k) {
                auto one = f.next();
                if (!one) return out;
                std::size_t pos = 0;
                Raw r;
                if (!one->empty() && stat_record(*one, pos, names[k], r)) rows[k] = std::move(r);
            }
        } else {
            return out;
        }
        auto quoted = f.next();
        auto usable = f.byte();
        if (!quoted || !usable || (*usable != 'n' && *usable != 'x')) return out;
        std::vector<std::optional<std::string>> targets(names.size());
        if (*usable == 'n') targets = link_targets(*quoted, names);
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (!rows[k] || names[k] == "." || names[k] == "..") continue;
            Raw r = std::move(*rows[k]);
            r.name = std::string(names[k]);
            if (r.permissions.starts_with("l") && targets[k]) {
                r.target = std::move(*targets[k]);
                r.has_target = true;
            }
            out.push_back(make_entry(std::move(r), dir_text));
        }
    }
    return out;
}

} // namespace

std::vector<FileEntryItem> parse_listing(std::string_view output, std::string_view dir_text) {
    const std::string_view first = output.substr(0, output.find('\n'));
    if (first == kStatListingMarker) return parse_stat_listing(output, dir_text);
    if (first == kFullTimeListingMarker) return parse_full_time_listing(output, dir_text);
    if (first == kNoGroupListingMarker) return parse_escaped_listing(output, dir_text, false);
    return parse_escaped_listing(output, dir_text, true);
}

} // namespace kc::collector
