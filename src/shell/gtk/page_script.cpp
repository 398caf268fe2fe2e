/*
 * Holds the JavaScript that ties a web page to its native host through the WebKit message handler
 * named orvex. The bridge script installs a frozen window.__ORVEX_SHELL__, whose invoke carries
 * commands out and whose channels take values in. The drag script turns mouse presses into window
 * commands sent through that invoke, and the delivery body hands a native value to the bridge's
 * hidden __deliver. Both look the bridge up when they run, so without it a drag command is dropped
 * silently and a delivery returns false.
 */
#include "page_script.hpp"

namespace orvex::shell::detail {

// The first guard makes a second run in the same page a no-op, which keeps the registered channels
// and id counters. The port is read once, at install, so the orvex handler must exist by then or
// each otherwise valid invoke rejects. Answers arrive as JSON text: {"ok":5} resolves with 5 and
// {"error":"x"} rejects with "x". The keys are tested with "in", so {"ok":null} still resolves,
// with null. A channel's callback stays in the map until dropChannel removes it.
const std::string_view BRIDGE_SCRIPT = R"JS((() => {
  "use strict";
  if (typeof window.__ORVEX_SHELL__ === "object") return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.orvex;
  const channels = new Map();
  let nextCall = 1;
  let nextChannel = 1;
  const text = (value) =>
    typeof value === "string" ? value : String((value && value.message) || value);

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      let envelope;
      try {
        if (typeof command !== "string") throw new TypeError("the command name is not a string");
        const plain = args === undefined || args === null ? {} : args;
        if (typeof plain !== "object" || Array.isArray(plain))
          throw new TypeError("the arguments are not an object");
        // A JSON round trip keeps only what JSON can carry, as the native side reads it.
        envelope = JSON.parse(JSON.stringify({ id: nextCall++, command, args: plain }));
      } catch (error) {
        reject("invalid command call: " + text(error));
        return;
      }
      if (!port) {
        reject("the native host is not available");
        return;
      }
      let sent;
      try {
        sent = port.postMessage(envelope);
      } catch (error) {
        reject("invalid command call: " + text(error));
        return;
      }
      Promise.resolve(sent).then(
        (answer) => {
          let reply;
          try {
            reply = JSON.parse(answer);
          } catch (error) {
            reject("unreadable answer to " + command);
            return;
          }
          if (reply !== null && typeof reply === "object" && "ok" in reply) resolve(reply.ok);
          else if (reply !== null && typeof reply === "object" && "error" in reply)
            reject(reply.error);
          else reject("unreadable answer to " + command);
        },
        (error) => reject(text(error)),
      );
    });
  }

  function channel(onMessage) {
    const id = nextChannel++;
    channels.set(id, onMessage);
    return { id };
  }

  function dropChannel(id) {
    channels.delete(id);
  }

  function deliver(id, value) {
    const onMessage = channels.get(id);
    if (typeof onMessage !== "function") return false;
    try {
      onMessage(value);
    } catch (error) {
      console.error(error);
    }
    return true;
  }

  const shell = { invoke, channel, dropChannel };
  Object.defineProperty(shell, "__deliver", { value: deliver, enumerable: false });
  Object.freeze(shell);
  Object.defineProperty(window, "__ORVEX_SHELL__", {
    value: shell,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

// The walk from the target upwards stops at the first marked or clickable element. The mark is
// tested first, so a marked button can drag, while an unmarked button inside a "deep" region stays
// clickable. An empty or "true" mark covers only presses on that element itself, and other values
// refuse. The listeners capture, so they run before the page's own handlers on inner elements. The
// first move clears pressed, so one press asks for at most one drag, and the buttons test rejects
// a release the page never saw.
const std::string_view DRAG_REGION_SCRIPT = R"JS((() => {
  "use strict";
  const CLICKABLE_TAGS = new Set(["A", "BUTTON", "INPUT", "SELECT", "TEXTAREA", "LABEL", "SUMMARY"]);
  const CLICKABLE_ROLES = new Set([
    "button", "link", "menuitem", "tab", "checkbox", "radio", "switch", "option",
  ]);
  const MARK = "data-orvex-drag-region";

  function clickable(element) {
    if (CLICKABLE_TAGS.has(element.tagName)) return true;
    if (element.isContentEditable) return true;
    const tabIndex = element.getAttribute("tabindex");
    if (tabIndex !== null && tabIndex.trim() !== "-1") return true;
    const role = element.getAttribute("role");
    return role !== null && CLICKABLE_ROLES.has(role.trim().toLowerCase());
  }

  function isDragRegion(target) {
    for (let element = target; element instanceof Element; element = element.parentElement) {
      if (element.hasAttribute(MARK)) {
        const mark = element.getAttribute(MARK);
        if (mark === "deep") return true;
        if (mark === "" || mark === "true") return element === target;
        return false;
      }
      if (clickable(element)) return false;
    }
    return false;
  }

  const send = (command) => {
    const shell = window.__ORVEX_SHELL__;
    if (shell) shell.invoke(command, { label: "main" }).catch((error) => console.error(error));
  };

  // A single press asks for the move once the pointer moves with the button held: a window
  // manager that takes the pointer at the press would swallow the release, and with it the
  // second press of a double press.
  let pressed = false;

  window.addEventListener(
    "mousedown",
    (event) => {
      pressed = false;
      if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
      if (!isDragRegion(event.target)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (event.detail === 2) send("plugin:window|internal_toggle_maximize");
      else pressed = true;
    },
    true,
  );
  window.addEventListener(
    "mousemove",
    (event) => {
      if (!pressed) return;
      pressed = false;
      if ((event.buttons & 1) === 1) send("plugin:window|start_dragging");
    },
    true,
  );
  window.addEventListener("mouseup", () => { pressed = false; }, true);
  window.addEventListener("blur", () => { pressed = false; });
})();
)JS";

// This is a function body, not a standalone script: it returns at top level and expects its caller
// to bind id and message. The id must be a number, because the channel map does not match "1" with
// 1. The message is JSON text, and malformed text throws here. A dropped channel gives false, but
// a callback that throws still gives true, since deliver logs the error.
const std::string_view DELIVER_FUNCTION = R"JS(
const shell = window.__ORVEX_SHELL__;
if (!shell || typeof shell.__deliver !== "function") return false;
return shell.__deliver(id, JSON.parse(message));
)JS";

}  // namespace orvex::shell::detail
