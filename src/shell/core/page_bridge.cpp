/*
 * Makes the script that gives a page its call bridge, and checks the messages that come back. The
 * token put into the script travels in every message the bridge sends; parsing compares it before
 * it reads the command and its arguments. Both parse functions end in the same checks and differ
 * only in whether they take over the text.
 */
#include "kc/shell/page_bridge.hpp"

#include "kc/shell/assets.hpp"

#include "kc/runtime/random.hpp"

#include <cerrno>
#include <stdexcept>

namespace kc::shell {

// The script does nothing in a frame or where the message handler is absent. It keeps its own
// references to postMessage, JSON and fetch from the start, so it must run before page scripts,
// which could otherwise replace them. A message of kLargeCall characters or more goes by fetch if
// the page has the application's own origin; others use the message channel. Either way the answer
// is JSON text with `ok` and then `value` or `error`.
std::string bridge_script(std::string_view token) {
    // A one-time callback is removed before it runs, so a nested dispatch cannot run it twice.
    // Unknown ids are ignored, and an exception in one callback does not stop the next dispatch.
    std::string s = R"JS((() => {
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.@HANDLER@;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const token = "@TOKEN@";
  const parse = JSON.parse, stringify = JSON.stringify;
  const asText = (e) => (typeof e === 'string' ? e : (e && e.message) || String(e));
  // WebKit rejects a call it dropped on its way (the page being replaced, a message it could not pass) with an
  // empty text; the caller gets a sentence instead.
  const dropped = 'The call did not reach the application or its answer was lost; check the result and try again';
  const send = window.fetch.bind(window);
  const ownOrigin = window.location.origin === '@ORIGIN@';
  // Objects without a prototype: a getter a page script puts on Object.prototype never sees them.
  const assign = Object.assign, create = Object.create;
  const bare = (fields) => assign(create(null), fields);
  const large = (message) => send('@ORIGIN@@CALLPATH@', bare({
    method: 'POST', body: message, cache: 'no-store', headers: bare({ '@CALLHEADER@': token }),
  })).then(
    (r) => r.text(),
    (e) => { throw 'The call could not be handed to the application: ' + asText(e); });
  const callbacks = new Map();
  let nextId = 1;
  const bridge = {
    invoke(cmd, args = {}) {
      let message;
      try { message = stringify(bare({ cmd, args, token })); } catch (e) { return Promise.reject(asText(e)); }
      const sent = ownOrigin && message.length >= @LARGE@ ? large(message) : post(message);
      return sent.then(
        (raw) => { const r = parse(raw); if (r.ok) return r.value; throw r.error; },
        (e) => { throw asText(e) || dropped; });
    },
    registerCallback(fn, once = false) {
      const id = nextId++;
      callbacks.set(id, { fn, once });
      return id;
    },
    unregisterCallback(id) { callbacks.delete(id); },
    dispatch(id, message) {
      const c = callbacks.get(id);
      if (!c) return;
      if (c.once) callbacks.delete(id);
      try { c.fn(message); } catch (e) { console.error(e); }
    },
  };
  Object.defineProperty(window, '@GLOBAL@', { value: Object.freeze(bridge), enumerable: false, configurable: false, writable: false });
})();
)JS";
    auto put = [&s](std::string_view key, std::string_view v) {
        // Replaces every occurrence, searching from the start each time, so a value containing its
        // own placeholder would never finish.
        for (std::size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), v);
    };
    put("@HANDLER@", kMessageHandler);
    put("@GLOBAL@", kBridgeGlobal);
    // Inserted without escaping inside a quoted string, so the token must hold no quote, backslash
    // or line break; hex text fits.
    put("@TOKEN@", token);
    put("@ORIGIN@", kOrigin);
    put("@CALLPATH@", kCallPath);
    put("@CALLHEADER@", kCallHeader);
    put("@LARGE@", std::to_string(kLargeCall));
    return s;
}

std::string random_token() { return runtime::random_hex(16); }

namespace {
std::expected<PageCall, std::string> call_of(std::expected<json::Value, json::ParseError> v, std::string_view token) {
    if (!v || !v->is_object()) return std::unexpected("Malformed message from the page");
    const json::Value* t = v->find("token");
    // Checked before anything else in the message is used, and a token that is no string counts as
    // wrong.
    if (!t || t->type != json::Value::Type::String || t->s != token)
        return std::unexpected("Call refused: it did not come through the page bridge");
    const json::Value* cmd = v->find("cmd");
    if (!cmd || cmd->type != json::Value::Type::String)
        return std::unexpected("Malformed message from the page: no command name");
    PageCall call;
    call.cmd = cmd->s;
    // A call without "args" gets an empty object, so handlers find absent keys rather than a null
    // value.
    call.args.type = json::Value::Type::Object;
    // If the key occurs twice, the first one is taken. Its type is not checked here.
    for (auto& [key, value] : v->members)
        if (key == "args") {
            call.args = std::move(value); // large uploads travel here: no copy
            break;
        }
    return call;
}
} // namespace

std::expected<PageCall, std::string> parse_call(std::string_view text, std::string_view token) {
    return call_of(json::parse(text), token);
}

std::expected<PageCall, std::string> parse_owned_call(std::string&& text, std::string_view token) {
    // Takes over the caller's buffer; the text must not be used afterwards.
    return call_of(json::parse_owned(std::move(text)), token);
}

} // namespace kc::shell
