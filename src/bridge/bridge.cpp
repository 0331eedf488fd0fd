/*
 * Carries a named command from its payload to its answer. The table finds the command, decoding
 * turns the payload into typed arguments in the order of its parameters, and the body runs either
 * in the caller's thread or as a coroutine on the worker pool. Both routes turn errors and
 * standard exceptions into the same answer form, which can then be wrapped as a JSON envelope.
 * Commands must be registered before dispatching starts, since running tasks keep pointers into
 * the table.
 */
#include "kc/bridge/bridge.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "kc/protocol/readers.hpp"

namespace kc::bridge {

namespace {
// explicit_bzero is not optimised away, and clears a large text at memset's speed.
void wipe(std::string& s) {
    if (!s.empty()) ::explicit_bzero(s.data(), s.size());
}
// Empty when every text of the decoded value fits into `limit` bytes.
std::string too_long(const ArgValue& v, std::size_t limit) {
    // Measures just the longest text in the value; numbers and booleans leave this at 0 and pass.
    // A text exactly as long as the limit is accepted.
    std::size_t longest = 0;
    auto see = [&](const std::string& t) { longest = std::max(longest, t.size()); };
    auto see_opt = [&](const std::optional<std::string>& t) {
        if (t) see(*t);
    };
    if (auto* t = std::get_if<std::string>(&v)) see(*t);
    else if (auto* o = std::get_if<std::optional<std::string>>(&v)) see_opt(*o);
    else if (auto* sc = std::get_if<ServerConfig>(&v)) {
        for (const std::string* t : {&sc->id, &sc->name, &sc->host, &sc->username}) see(*t);
        for (const auto* o : {&sc->key_path, &sc->group_name, &sc->color_tag, &sc->os_type}) see_opt(*o);
    } else if (auto* st = std::get_if<AppSettings>(&v)) {
        for (const std::string* t : {&st->theme, &st->density, &st->terminal_font}) see(*t);
    }
    if (longest <= limit) return {};
    return "a text of " + std::to_string(longest) + " bytes is longer than the " + std::to_string(limit) +
           " bytes this argument takes";
}

} // namespace

Args::~Args() {
    // An Args that was moved from holds an empty vector, so the texts are wiped by the last owner
    // only.
    for (auto& v : v_) {
        if (auto* s = std::get_if<std::string>(&v)) wipe(*s);
        else if (auto* o = std::get_if<std::optional<std::string>>(&v); o && *o) wipe(**o);
    }
}

CommandTable::CommandTable() {
    add({"ping", {}, [](Args&, Context&) -> Outcome { return ok("pong"); }, {}});
}

// Registration mistakes throw at once. A command needs exactly one body, sync or async, because
// dispatch chooses its route by which one is set.
void CommandTable::add(Command c) {
    if (c.name.size() < kMinName || c.name.size() > kMaxName)
        throw std::logic_error("command name length out of range");
    if (find(c.name)) throw std::logic_error("command registered twice");
    if (static_cast<bool>(c.sync) == static_cast<bool>(c.async))
        throw std::logic_error("a command runs either inside the call or as a task");
    // May move the commands of this length in memory, which invalidates pointers that find()
    // returned earlier.
    by_length_[c.name.size()].push_back(std::move(c));
}

const Command* CommandTable::find(std::string_view name) const {
    // The range check guards the array index below; a bucket holds names of one length, so memcmp
    // reads within both.
    if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
    for (const auto& c : by_length_[name.size()])
        if (std::memcmp(c.name.data(), name.data(), name.size()) == 0) return &c;
    return nullptr;
}

std::expected<Args, std::string> decode(const Command& cmd, Payload& payload) {
    std::vector<ArgValue> out;
    out.reserve(cmd.params.size());
    auto reject = [&](const Param& p, const std::string& reason) {
        return std::unexpected("invalid args `" + std::string(p.key) + "` for command `" + std::string(cmd.name) +
                               "`: " + reason);
    };
    for (const auto& p : cmd.params) {
        // Raw bytes have no keys, so the first parameter already fails. A command without
        // parameters never gets here and accepts them.
        if (payload.bytes)
            return reject(p, "command " + std::string(cmd.name) + " expected a value for key " + p.key +
                                 " but the IPC call used a bytes payload");
        // A payload that is not an object counts as having no keys: optional texts become empty
        // and any other kind is reported missing.
        const json::Value* v = payload.value.is_object() ? payload.value.find(p.key) : nullptr;
        if (!v) {
            if (p.kind == Kind::OptionalText) {
                out.emplace_back(std::optional<std::string>{});
                continue;
            }
            return reject(p, "command " + std::string(cmd.name) + " missing required key " + p.key);
        }
        auto put = [&](auto r) -> bool {
            if (!r) return false;
            out.emplace_back(std::move(*r));
            return true;
        };
        std::string err;
        bool good = false;
        // Stores a successful read in out, or keeps its error text for the rejection below.
        auto take = [&](auto r) {
            if (r) good = put(std::move(r));
            else err = r.error();
        };
        switch (p.kind) {
        case Kind::Text:
            // A string is moved out of the payload, which leaves that value spent; decoding the
            // same payload twice would not give the same text.
            if (v->type == json::Value::Type::String)
                good = put(std::optional(std::move(const_cast<json::Value*>(v)->s)));
            else take(read::text(*v));
            break;
        case Kind::OptionalText: take(read::optional_text(*v)); break;
        case Kind::U16: take(read::u16(*v)); break;
        case Kind::U32: take(read::u32(*v)); break;
        case Kind::I32: take(read::i32(*v)); break;
        case Kind::Bool: take(read::boolean(*v)); break;
        case Kind::ServerConfig: take(read::server_config(*v)); break;
        case Kind::AuthType: take(read::auth_type(*v)); break;
        case Kind::AppSettings: take(read_app_settings(*v)); break;
        }
        // Checked on the stored value, so texts inside a record are covered too. With the default
        // limit of 1,048,576 bytes, a text of 1,048,577 is refused.
        if (good) err = too_long(out.back(), p.max_bytes);
        if (!good || !err.empty()) {
            Args drop(std::move(out)); // wipes what was decoded so far
            return reject(p, err);
        }
    }
    return Args(std::move(out));
}

namespace {
Answer to_answer(Outcome&& o) {
    if (o) return {true, std::move(*o)};
    return {false, std::move(o.error())};
}
} // namespace

// A true result means the answer was sent or will be; for a task, respond may run after this
// function has returned, so whatever it captures must live that long.
bool dispatch(const CommandTable& table, const Context& ctx, std::string_view name, Payload payload,
              Responder respond) {
    const Command* cmd = table.find(name);
    if (!cmd) return false;
    if (cmd->sync) {
        auto args = decode(*cmd, payload);
        if (!args) {
            respond({false, std::move(args.error())});
            return true;
        }
        // The body takes a modifiable context, so it gets its own copy and the caller's stays
        // unchanged.
        Context c = ctx;
        Outcome o;
        try {
            o = cmd->sync(*args, c);
        } catch (const std::exception& e) {
            o = fail(e.what());
        }
        respond(to_answer(std::move(o)));
        return true;
    }
    // Only tasks need the pool; sync commands work without one.
    if (!ctx.pool) {
        respond({false, "no worker pool"});
        return true;
    }
    // No try/catch around co_await (g++ 12 mishandles it): a thrown body reaches the completion handler.
    auto task = [](const Command* cmd, Context c, Payload p) -> asio::awaitable<Outcome> {
        auto args = decode(*cmd, p);
        // Frees the rest of the payload before the body runs, so that a large upload is not held
        // for the whole task.
        p = Payload{};
        if (!args) co_return fail(std::move(args.error()));
        co_return co_await cmd->async(std::move(*args), std::move(c));
    };
    asio::co_spawn(ctx.pool->context(), task(cmd, ctx, std::move(payload)),
                   [r = std::move(respond)](std::exception_ptr e, Outcome o) {
                       // An exception leaves no usable outcome, so it is replaced by a failure
                       // here, and the single call below answers in both cases.
                       if (e) {
                           try {
                               std::rethrow_exception(e);
                           } catch (const std::exception& ex) {
                               o = fail(ex.what());
                           } catch (...) {
                               o = fail("Command failed");
                           }
                       }
                       r(to_answer(std::move(o)));
                   });
    return true;
}

std::string not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string envelope(const Answer& a) {
    json::Writer w;
    w.begin_object();
    w.field("ok", a.ok);
    if (a.ok) {
        w.key("value");
        // The value is JSON already and goes in as it is, while the error is plain text that the
        // writer has to quote.
        w.raw(a.json);
    } else {
        w.field("error", a.json);
    }
    w.end_object();
    return std::move(w).take();
}

} // namespace kc::bridge
