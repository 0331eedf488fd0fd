#pragma once
// One-pass compact JSON writer: records go straight into a byte buffer, keys in declaration order.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kc/protocol/time.hpp"

namespace kc::json {

void append_escaped(std::string& out, std::string_view text);
// Shortest text that reads back as the same 32-bit value; whole values get ".0"; non-finite is null.
void append_f32(std::string& out, float v);

class Writer {
public:
    Writer() { out_.reserve(128); }

    void begin_object() { sep(); out_ += '{'; first_ = true; }
    void end_object() { out_ += '}'; first_ = false; }
    void begin_array() { sep(); out_ += '['; first_ = true; }
    void end_array() { out_ += ']'; first_ = false; }
    void key(std::string_view k) { sep(); append_escaped(out_, k); out_ += ':'; first_ = true; }

    void value(std::string_view s) { sep(); append_escaped(out_, s); }
    void value(const std::string& s) { value(std::string_view(s)); }
    void value(const char* s) { value(std::string_view(s)); }
    void value(bool b) { sep(); out_ += b ? "true" : "false"; }
    void value(std::uint64_t v) { sep(); out_ += std::to_string(v); }
    void value(std::uint32_t v) { value(static_cast<std::uint64_t>(v)); }
    void value(std::uint16_t v) { value(static_cast<std::uint64_t>(v)); }
    void value(std::int64_t v) { sep(); out_ += std::to_string(v); }
    void value(std::int32_t v) { value(static_cast<std::int64_t>(v)); }
    void value(float v) { sep(); append_f32(out_, v); }
    void value(Instant t) { sep(); out_ += '"'; append_rfc3339(out_, t, true); out_ += '"'; }
    void null() { sep(); out_ += "null"; }
    // A value already written as JSON text.
    void raw(std::string_view json) { sep(); out_ += json; }

    template <class T> void value(const std::optional<T>& v) {
        if (v) value(*v);
        else null();
    }
    template <class T> void value(const std::vector<T>& list) {
        begin_array();
        const std::size_t start = out_.size();
        bool first = true;
        for (const auto& e : list) {
            value(e);
            // A long list of small records (a listing of 20,000 files): room for the rest, judged by the
            // first, is taken at once rather than by doubling through a dozen fresh buffers.
            if (first && list.size() > 64) reserve_for(out_.size() - start, list.size() - 1);
            first = false;
        }
        end_array();
    }
    // Records: any type with a write_json(Writer&, const T&) found by lookup.
    template <class T>
        requires requires(Writer& w, const T& r) { write_json(w, r); }
    void value(const T& record) { write_json(*this, record); }

    template <class T> void field(std::string_view k, const T& v) { key(k); value(v); }

    const std::string& str() const& { return out_; }
    std::string take() && { return std::move(out_); }

private:
    void reserve_for(std::size_t first, std::size_t rest) {
        if (first > 4096) return;
        out_.reserve(out_.size() + std::min<std::size_t>((first + 1) * rest / 4 * 5, std::size_t{64} << 20));
    }
    void sep() {
        if (!first_) out_ += ',';
        first_ = false;
    }
    std::string out_;
    bool first_ = true;
};

template <class T> std::string to_json(const T& v) {
    Writer w;
    w.value(v);
    return std::move(w).take();
}

} // namespace kc::json
