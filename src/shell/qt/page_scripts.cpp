/*
 * Holds the JavaScript that open_window injects into the main frame as each document is created. A
 * page call becomes a JSON envelope in a document event; the channel script, running in a separate
 * script world, hears it and posts it to the native port with its origin and document id. Answers
 * return the same way in reverse and settle the promise that the bridge script kept. The two
 * worlds share only the document's events, so the event names in both scripts must stay identical.
 * The drag script is an ordinary caller of the bridge.
 */
#include "shell/qt/page_scripts.hpp"

namespace orvex::shell::detail {

// The pending entry is stored before the event goes out because a refusal can come back while
// dispatchEvent is still running; stored later, that answer would be dropped and the promise would
// never settle. A first call invoke("x") sends {"id":1,"command":"x","args":{}}. The frame
// {"call":1,"ok":null} resolves it with null, since the key's presence counts and not its value,
// while {"call":1} alone rejects. The entry is removed first, so a repeated answer does nothing.
// Channel handlers stay registered until dropChannel.
const std::string_view BRIDGE_SCRIPT = R"JS((() => {
  "use strict";
  if (typeof window.__ORVEX_SHELL__ === "object") return;
  const CALL = "orvex-shell-call";
  const ANSWER = "orvex-shell-answer";
  const pending = new Map();
  const channels = new Map();
  let nextCall = 1;
  let nextChannel = 1;
  const text = (value) =>
    typeof value === "string" ? value : String((value && value.message) || value);

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      let envelope;
      const id = nextCall++;
      try {
        if (typeof command !== "string") throw new TypeError("the command name is not a string");
        const plain = args === undefined || args === null ? {} : args;
        if (typeof plain !== "object" || Array.isArray(plain))
          throw new TypeError("the arguments are not an object");
        // JSON keeps only what JSON can carry, as the native side reads it.
        envelope = JSON.stringify({ id, command, args: plain });
      } catch (error) {
        reject("invalid command call: " + text(error));
        return;
      }
      pending.set(id, { resolve, reject, command });
      document.dispatchEvent(new CustomEvent(CALL, { detail: envelope }));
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

  function answer(frame) {
    const call = pending.get(frame.call);
    if (!call) return;
    pending.delete(frame.call);
    if ("ok" in frame) call.resolve(frame.ok);
    else if ("error" in frame) call.reject(frame.error);
    else call.reject("unreadable answer to " + call.command);
  }

  function deliver(id, value) {
    const onMessage = channels.get(id);
    if (typeof onMessage !== "function") return;
    try {
      onMessage(value);
    } catch (error) {
      console.error(error);
    }
  }

  document.addEventListener(
    ANSWER,
    (event) => {
      let frame;
      try {
        frame = JSON.parse(event.detail);
      } catch (error) {
        return;
      }
      if (frame === null || typeof frame !== "object") return;
      if ("call" in frame) answer(frame);
      else if ("channel" in frame) deliver(frame.channel, frame.message);
    },
    true,
  );

  const shell = Object.freeze({ invoke, channel, dropChannel });
  Object.defineProperty(window, "__ORVEX_SHELL__", {
    value: shell,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

// The walk goes from the pressed element upwards, and the first marked or clickable element
// decides. A span inside a "deep" region drags, but inside a region marked "" it does not: there
// only a press on the region itself counts. A button inside a "deep" region stops the walk before
// the mark is reached, yet a button that carries the mark itself drags, as the mark is tested
// first. Clearing the flag on the first move limits a press to one start_dragging, and the buttons
// test catches a release the page never saw.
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

// QWebChannel must already be defined, so this text is appended to Qt's client script. The
// listener is added before the transport test so that calls without a transport are rejected
// instead of hanging. Calls made before the channel is ready wait in order and are posted after
// hello, which announces the document first. Padding makes the id always 32 digits: byte 10
// becomes "0a", so different bytes cannot join into the same text. Comparing the target drops an
// answer meant for a document that has since been replaced.
const std::string_view CHANNEL_SCRIPT = R"JS((() => {
  "use strict";
  if (window.top !== window) return;
  const CALL = "orvex-shell-call";
  const ANSWER = "orvex-shell-answer";
  // Who sends is told by this world, which the page's scripts cannot reach: the origin of this
  // document, and an id that no other document shares.
  const origin = location.origin;
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  const documentId = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  const transport = typeof qt === "object" && qt !== null ? qt.webChannelTransport : undefined;
  let port = null;
  const waiting = [];

  const toPage = (frame) => document.dispatchEvent(new CustomEvent(ANSWER, { detail: frame }));
  const refuse = (envelope, reason) => {
    let id;
    try {
      id = JSON.parse(envelope).id;
    } catch (error) {
      return;
    }
    toPage(JSON.stringify({ call: id, error: reason }));
  };

  document.addEventListener(
    CALL,
    (event) => {
      const envelope = event.detail;
      if (typeof envelope !== "string") return;
      if (!transport) refuse(envelope, "the native host is not available");
      else if (port) port.post(origin, documentId, envelope);
      else waiting.push(envelope);
    },
    true,
  );
  if (!transport) return;
  new QWebChannel(transport, (channel) => {
    port = channel.objects.orvex;
    port.answer.connect((target, frame) => {
      if (target === documentId) toPage(frame);
    });
    port.hello(origin, documentId);
    for (const envelope of waiting.splice(0)) port.post(origin, documentId, envelope);
  });
})();
)JS";

}  // namespace orvex::shell::detail
