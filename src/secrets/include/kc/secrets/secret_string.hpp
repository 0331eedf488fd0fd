#pragma once
// A secret text whose bytes are wiped when it is dropped or replaced. Never logged, never printed.
#include <string>
#include <string_view>

namespace kc::secrets {

class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string s) : s_(std::move(s)) { zero(s); }
    SecretString(const SecretString& o) : s_(o.s_) {}
    SecretString(SecretString&& o) noexcept : s_(std::move(o.s_)) { o.wipe(); }
    SecretString& operator=(const SecretString& o) {
        if (this != &o) { wipe(); s_ = o.s_; }
        return *this;
    }
    SecretString& operator=(SecretString&& o) noexcept {
        if (this != &o) { wipe(); s_ = std::move(o.s_); o.wipe(); }
        return *this;
    }
    ~SecretString() { wipe(); }

    std::string_view expose() const { return s_; }
    bool empty() const { return s_.empty(); }
    std::size_t size() const { return s_.size(); }

    void wipe() { zero(s_); }

private:
    // Zeroes the whole buffer, not just the current text: a short text lives inside the string object and a
    // move copies it out, leaving the bytes behind; a shorter value leaves the tail of a longer one.
    static void zero(std::string& s) noexcept {
        s.resize(s.capacity()); // within capacity: never allocates
        volatile char* p = s.data();
        for (std::size_t k = 0; k < s.size(); ++k) p[k] = 0;
        s.clear();
    }

    std::string s_;
};

} // namespace kc::secrets
