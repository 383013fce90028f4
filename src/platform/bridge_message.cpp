/*
 * Holds the two scripts of the page bridge and the native checks on what they forward. The page
 * script posts each invoke as a prefixed JSON string to its own window and keeps a pending promise
 * per numeric id. The bridge script, in the isolated world, picks up those strings and posts them
 * to the native handler, adding sender facts read from the browser event. Native code parses that
 * JSON with parse_bridge_message, and check_bridge_caller decides from those facts and the view's
 * address whether to accept. Answers and events return through the receive function that the page
 * script defines on window.
 */
#include "platform/bridge_message.hpp"

#include "records/json_value.hpp"

namespace dk::platform {

std::string_view page_script() {
  // The early return stops a second injection from replacing the pending map. The receiver and the
  // API object are defined non-writable and non-configurable, so later page code cannot replace
  // them.
  return R"JS((() => {
  if (window.dravenkol) return;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  let nextListener = 1;
  function invoke(name, args) {
    return new Promise((resolve, reject) => {
      let text;
      try {
        text = JSON.stringify(args === undefined || args === null ? {} : args);
      } catch (e) {
        reject(String(e));
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject });
      window.postMessage('dravenkol-call:' + JSON.stringify({ id, name: String(name), args: text }), '*');
    });
  }
  function listen(event, handler) {
    const key = nextListener++;
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Map()));
    set.set(key, handler);
    return Promise.resolve(() => { const s = listeners.get(event); if (s) s.delete(key); });
  }
  function receive(kind, id, text, event) {
    if (kind === 'resolve' || kind === 'reject') {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (kind === 'reject') { p.reject(text); return; }
      let value;
      try { value = JSON.parse(text); } catch (e) { p.reject(String(e)); return; }
      p.resolve(value);
    } else if (kind === 'event') {
      const set = listeners.get(event);
      if (!set) return;
      let payload;
      try { payload = JSON.parse(text); } catch (e) { payload = text; }
      for (const handler of Array.from(set.values())) {
        try { handler({ event, payload }); } catch (e) { console.error(e); }
      }
    }
  }
  Object.defineProperty(window, '__dravenkol_ipc', { value: receive, writable: false, configurable: false });
  Object.defineProperty(window, 'dravenkol', {
    value: Object.freeze({ invoke, listen }), writable: false, configurable: false,
  });
})();)JS";
}

std::string_view bridge_script() {
  // The listener runs in the capture phase. It forwards e.source === window and e.origin as the
  // browser reports them, not as the call text claims. Without the native handler the script does
  // nothing.
  return R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.dravenkol;
  if (!handler) return;
  window.addEventListener('message', (e) => {
    if (typeof e.data !== 'string' || !e.data.startsWith('dravenkol-call:')) return;
    let call;
    try { call = JSON.parse(e.data.slice(15)); } catch (_) { return; }
    if (!call || typeof call !== 'object') return;
    handler.postMessage(JSON.stringify({
      id: call.id, name: call.name, args: call.args,
      fromSelf: e.source === window, origin: String(e.origin), href: String(window.location.href),
    }));
  }, true);
})();)JS";
}

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  auto v = json::Value::parse(text);
  if (!v || !v->is_object()) return fail("the bridge message is not a JSON object");
  BridgeMessage m;
  const json::Value* id = v->find("id");
  // The id must be an integer. An unsigned id above 2^53 is refused, since script numbers past
  // that are no longer exact.
  if (id == nullptr || id->kind() != json::Kind::Number || id->as_number().type == json::Number::Type::Float ||
      (id->as_number().type == json::Number::Type::UInt && id->as_number().u > (1ull << 53))) {
    return fail("the bridge message has no call id");
  }
  m.id = id->as_number().type == json::Number::Type::UInt ? static_cast<std::int64_t>(id->as_number().u)
                                                          : id->as_number().i;
  auto text_of = [&](std::string_view key, std::string& out) {
    const json::Value* f = v->find(key);
    if (f == nullptr || f->kind() != json::Kind::String) return false;
    out = f->as_string();
    return true;
  };
  if (!text_of("name", m.name)) return fail("the bridge message has no command name");
  if (!text_of("args", m.args)) return fail("the bridge message has no arguments");
  // A missing origin or href stays empty, and check_bridge_caller then refuses the call.
  text_of("origin", m.origin);
  text_of("href", m.href);
  const json::Value* self = v->find("fromSelf");
  // Only a JSON true counts. A missing or non-boolean field reads as a call from another window.
  m.from_self = self != nullptr && self->kind() == json::Kind::Bool && self->as_bool();
  return m;
}

bool is_own_page(std::string_view uri) {
  // The origin must be followed by '/'. So a longer host sharing the prefix, or the bare origin
  // with no path, does not pass.
  return uri.starts_with(kOwnOrigin) && uri.size() > kOwnOrigin.size() && uri[kOwnOrigin.size()] == '/';
}

BridgeVerdict check_bridge_caller(const BridgeMessage& message, std::string_view view_uri) {
  // The frame check comes first, so a call from another window is refused as a frame whatever
  // origin it carries.
  if (!message.from_self) return BridgeVerdict::RefuseFrame;
  // The view's address, the page address read in the bridge world, and the sender's origin must
  // all agree.
  if (!is_own_page(view_uri) || !is_own_page(message.href) || message.origin != kOwnOrigin) {
    return BridgeVerdict::RefuseOrigin;
  }
  return BridgeVerdict::Accept;
}

}  // namespace dk::platform
