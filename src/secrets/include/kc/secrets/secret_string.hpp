#pragma once
// A secret text whose bytes are wiped when it is dropped or replaced. Never logged, never printed.
#include <string>
#include <string_view>

namespace kc::secrets {

class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string s) : s_(std::move(s)) {}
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

    void wipe() {
        volatile char* p = s_.data();
        for (std::size_t k = 0; k < s_.size(); ++k) p[k] = 0;
        s_.clear();
    }

private:
    std::string s_;
};

} // namespace kc::secrets
