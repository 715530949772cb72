/*
 * Builds the JavaScript that connects a page to the shell, and the snippets that carry replies and
 * events back into it. Both bridge scripts wrap the same invoke core in a function of their own,
 * so its pending calls and the secret stay out of the page's globals. A call leaves as JSON
 * through the message handler under a fresh id; its reply comes back through
 * __ORVANE_IPC_DELIVER__, which settles the promise stored under that id.
 */
#include "bridge.h"

#include <fmt/format.h>

#include "shell/app.h"

namespace orvane::shell::bridge {
namespace {

// Shared by both bridges: pending calls keyed by ids that are unique across documents, so a reply
// meant for a page that has since reloaded can never settle a call of the new one.
constexpr std::string_view invoke_core = R"JS(
  const post = (message) => window.webkit.messageHandlers.orvane.postMessage(JSON.stringify(message));
  const pending = new Map();
  const tag = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(16)).join("");
  let next = 0;
  const invoke = (cmd, args, _options) =>
    new Promise((resolve, reject) => {
      const id = `${tag}-${++next}`;
      pending.set(id, { resolve, reject });
      try {
        // The page's language goes along, so the shell writes its own pages (a tab's error page) in it.
        post({ secret: SECRET, id, cmd: String(cmd), args: args === undefined ? {} : args, lang: document.documentElement.lang });
      } catch (err) {
        pending.delete(id);
        reject(err);
      }
    });
  const listeners = new Map();
  const deliver = (message) => {
    if (message.kind === "reply") {
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.value);
      else call.reject(message.value);
    } else if (message.kind === "event") {
      for (const handler of [...(listeners.get(message.event) ?? [])]) {
        try {
          handler({ event: message.event, payload: message.payload });
        } catch (err) {
          console.error(err);
        }
      }
    }
  };
  Object.defineProperty(window, "__ORVANE_IPC_DELIVER__", { value: deliver });
)JS";

// Must follow invoke_core in the same function, as it uses that part's invoke and listeners. A
// handler is added only once the shell has accepted event:listen. Each listen call wraps its
// handler anew, so one handler registered twice runs twice, and each returned function removes
// just its own entry, sending event:unlisten once.
constexpr std::string_view app_part = R"JS(
  const listen = (event, handler) =>
    invoke("event:listen", { event }).then(() => {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const entry = (envelope) => handler(envelope);
      set.add(entry);
      let active = true;
      return () => {
        if (!active) return;
        active = false;
        set.delete(entry);
        invoke("event:unlisten", { event }).catch(() => {});
      };
    });
  window.__ORVANE_IPC__ = Object.freeze({ invoke, listen });

  // Links that leave the program open in the system browser: a primary click on an http, https,
  // mailto or tel link with target _blank, or with Ctrl or Shift held, that nothing else handled.
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof HTMLAnchorElement);
    if (!link || !link.href) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    event.preventDefault();
    invoke("opener:open_url", { url: url.href }).catch((err) => console.error("[opener]", err));
  });

  // Elements marked data-orvane-drag-region move the window when pressed.
  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || event.detail > 1) return;
    if (!(event.target instanceof Element) || !event.target.hasAttribute("data-orvane-drag-region")) return;
    event.preventDefault();
    invoke("window:start_dragging", {}).catch(() => {});
  });
)JS";

}  // namespace

// Doubled braces are fmt's escapes for single ones; the two script parts go in as arguments, so
// their own braces need none. The secret passes through JSON to become a quoted JavaScript
// literal.
std::string app_script(std::string_view secret) {
    // Injected at document start into the top frame only; the origin check keeps it out of any
    // page that is not the program's own, should one ever load there.
    return fmt::format(
        "(() => {{\n  if (window.top !== window || location.protocol !== \"{}:\" || location.host !== \"localhost\") "
        "return;\n  const SECRET = {};\n{}{}}})();\n",
        app_scheme, nlohmann::json(std::string(secret)).dump(), invoke_core, app_part);
}

std::string_view recovered_script() {
    // Callers may pass data() to a C API, which works because this views a whole string literal,
    // ending in a null byte.
    return "Object.defineProperty(window, \"__ORVANE_RECOVERED__\", { value: true });\n";
}

// SECRET must still be declared, since the core names it; as undefined it is dropped by
// JSON.stringify, so these messages have no secret field. Nothing here adds to listeners, so a
// delivered event finds no handler.
std::string streaming_script() {
    return fmt::format("(() => {{\n  const SECRET = undefined;\n{}  window.__ORVANE_IPC__ = Object.freeze({{ invoke }});\n}})();\n",
                       invoke_core);
}

std::string delivery_script(const nlohmann::ordered_json& message) {
    // The && guard makes this a no-op in a document without the bridge. Invalid UTF-8 is replaced
    // instead of making dump throw, so one bad byte in a value cannot lose the whole reply.
    return "window.__ORVANE_IPC_DELIVER__ && window.__ORVANE_IPC_DELIVER__(" +
           message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + ");";
}

// The text is pasted in unchecked, so it must be one complete JSON value. The wrapper has to stay
// the same as in delivery_script.
std::string delivery_script_for_text(std::string_view message_json) {
    constexpr std::string_view head = "window.__ORVANE_IPC_DELIVER__ && window.__ORVANE_IPC_DELIVER__(";
    std::string script;
    // The extra 2 is for the closing ");".
    script.reserve(head.size() + message_json.size() + 2);
    script += head;
    script += message_json;
    script += ");";
    return script;
}

}  // namespace orvane::shell::bridge
