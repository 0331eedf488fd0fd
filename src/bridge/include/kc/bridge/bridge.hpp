#pragma once
// The command bridge: selects a command by name, decodes its arguments, runs it at once or as a task on
// the worker pool, and sends exactly one answer.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kc/bridge/app_state.hpp"
#include "kc/protocol/json.hpp"
#include "kc/protocol/json_writer.hpp"
#include "kc/protocol/records.hpp"
#include "kc/protocol/settings.hpp"
#include "kc/runtime/pool.hpp"

namespace kc::bridge {

namespace asio = boost::asio;

enum class Kind { Text, OptionalText, U16, U32, I32, Bool, ServerConfig, AuthType, AppSettings };

// Texts from the page are capped, so that no argument can grow into an answer or a remote command
// line of hundreds of megabytes. File contents carry their own, larger cap.
inline constexpr std::size_t kTextArgumentLimit = 1u << 20;
// What the largest upload (64 MiB) needs: the bytes as text, or as Base64.
inline constexpr std::size_t kFileTextLimit = 64u << 20;
inline constexpr std::size_t kBase64Limit = (kFileTextLimit + 2) / 3 * 4;

struct Param {
    const char* key; // lower camel case, as the page sends it
    Kind kind;
    std::size_t max_bytes = kTextArgumentLimit; // for every text, also those inside a record
};

using ArgValue = std::variant<std::string, std::optional<std::string>, std::uint16_t, std::uint32_t, std::int32_t,
                              bool, ServerConfig, AuthType, AppSettings>;

// Decoded arguments in table order. Texts are wiped when dropped: some of them are secrets.
class Args {
public:
    Args() = default;
    explicit Args(std::vector<ArgValue> v) : v_(std::move(v)) {}
    Args(Args&&) = default;
    Args& operator=(Args&&) = default;
    ~Args();

    std::string& text(std::size_t i) { return std::get<std::string>(v_.at(i)); }
    std::optional<std::string>& optional_text(std::size_t i) { return std::get<std::optional<std::string>>(v_.at(i)); }
    std::uint16_t u16(std::size_t i) const { return std::get<std::uint16_t>(v_.at(i)); }
    std::uint32_t u32(std::size_t i) const { return std::get<std::uint32_t>(v_.at(i)); }
    std::int32_t i32(std::size_t i) const { return std::get<std::int32_t>(v_.at(i)); }
    bool boolean(std::size_t i) const { return std::get<bool>(v_.at(i)); }
    ServerConfig& server(std::size_t i) { return std::get<ServerConfig>(v_.at(i)); }
    AuthType auth_type(std::size_t i) const { return std::get<AuthType>(v_.at(i)); }
    AppSettings& settings(std::size_t i) { return std::get<AppSettings>(v_.at(i)); }
    std::size_t size() const { return v_.size(); }

private:
    std::vector<ArgValue> v_;
};

// What the shell supplies to every command besides its arguments.
struct Context {
    std::shared_ptr<AppState> state;
    std::shared_ptr<runtime::EventSink> events; // the application handle, for commands that send events
    runtime::WorkerPool* pool = nullptr;
};

// A command's value as JSON text, or its error text.
using Outcome = std::expected<std::string, std::string>;

template <class T> Outcome ok(const T& value) { return json::to_json(value); }
inline Outcome ok_null() { return std::string("null"); }
inline Outcome fail(std::string text) { return std::unexpected(std::move(text)); }

using SyncBody = std::function<Outcome(Args&, Context&)>;
using AsyncBody = std::function<asio::awaitable<Outcome>(Args, Context)>;

struct Command {
    std::string_view name;
    std::vector<Param> params;
    SyncBody sync;       // set for a command that runs inside the call
    AsyncBody async;     // set for a command that runs as a task
};

// What the page sent as the argument: a JSON value, or raw bytes.
struct Payload {
    json::Value value;
    bool bytes = false;
};

struct Answer {
    bool ok = false;
    std::string json; // the value's JSON when ok, else the error text (not yet quoted)
};
using Responder = std::function<void(Answer)>;

class CommandTable {
public:
    static constexpr std::size_t kMinName = 4, kMaxName = 22;

    CommandTable(); // holds the bridge's own `ping`
    void add(Command c);
    // One branch on the length, then exact byte comparisons among the names of that length.
    const Command* find(std::string_view name) const;

private:
    std::array<std::vector<Command>, kMaxName + 1> by_length_;
};

// Decodes the arguments of `cmd` from the payload; the error is the full answer text. Texts are moved out of
// the payload, not copied: an upload's argument is tens of MB, and no copy of a secret is left behind.
std::expected<Args, std::string> decode(const Command& cmd, Payload& payload);

// Returns false when `name` is no command: nothing was sent, and the caller answers with not_found().
bool dispatch(const CommandTable& table, const Context& ctx, std::string_view name, Payload payload,
              Responder respond);

std::string not_found(std::string_view name);

// {"ok":true,"value":…} or {"ok":false,"error":"…"}
std::string envelope(const Answer& a);

} // namespace kc::bridge
