// Runs inside the shell's window and reports every check to the native test program, which
// prints them. Each check names the behaviour it covers.
const shell = window.__ORVEX_SHELL__;
const results = [];
const check = (name, ok, detail = "") => results.push({ name, ok: Boolean(ok), detail: String(detail) });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const settle = async (promise) => {
  try {
    return { value: await promise };
  } catch (error) {
    return { error };
  }
};
const violations = [];
document.addEventListener("securitypolicyviolation", (event) =>
  violations.push({ directive: event.violatedDirective, uri: event.blockedURI }),
);

async function waitFor(predicate, ms = 3000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (predicate()) return true;
    await sleep(20);
  }
  return predicate();
}

async function bridge() {
  check("the shell object is present and frozen", typeof shell === "object" && Object.isFrozen(shell));
  const values = ["text", "", 42, -1.5, null, true, false, [1, "a", null], { nested: { a: [1, 2] } }, "ümlaut … \u2028"];
  for (const value of values) {
    const got = await settle(shell.invoke("echo", { value }));
    check(`echo round trip of ${JSON.stringify(value)}`, JSON.stringify(got.value) === JSON.stringify(value), JSON.stringify(got));
  }
  const noArgs = await settle(shell.invoke("echo"));
  check("a call without arguments sends an empty object", noArgs.value === null, JSON.stringify(noArgs));

  const rejections = [
    ["fail", {}, "plain failure text"],
    ["no_such_command", {}, "Command no_such_command not found"],
    ["Echo", {}, "Command Echo not found"],
    ["echo ", {}, "Command echo  not found"],
    ["echo_text", {}, "invalid args `text` for command `echo_text`: missing required key text"],
    ["echo_text", { text: 5 }, "invalid args `text` for command `echo_text`: expected a string"],
    ["echo_text", { text: null }, "invalid args `text` for command `echo_text`: expected a string"],
    ["plugin:window|maximize", { label: "main" }, "Command plugin:window|maximize not allowed by ACL"],
    ["plugin:window|set_size", { label: "main" }, "Command plugin:window|set_size not allowed by ACL"],
    ["plugin:updater|check", {}, "Command plugin:updater|check not allowed by ACL"],
    ["plugin:nothing|here", {}, "Command plugin:nothing|here not allowed by ACL"],
    ["plugin:event|listen", { event: "window-resized", target: "main" },
      "invalid args `handler` for command `plugin:event|listen`: missing required key handler"],
    ["plugin:event|listen", { event: "window-resized", target: "main", handler: 3 },
      "invalid args `handler` for command `plugin:event|listen`: expected a channel"],
  ];
  for (const [command, args, text] of rejections) {
    const got = await settle(shell.invoke(command, args));
    check(`${command} ${JSON.stringify(args)} rejects with its text`, got.error === text, JSON.stringify(got));
  }
  const text = await settle(shell.invoke("echo_text", { text: "hello", extra: 1 }));
  check("a text argument reaches the handler; extra keys are ignored", text.value === "hello", JSON.stringify(text));
  const badArgs = await settle(shell.invoke("echo", 5));
  check("arguments that are not an object reject with a text", typeof badArgs.error === "string" && badArgs.error.startsWith("invalid command call"), JSON.stringify(badArgs));
  const badName = await settle(shell.invoke(7, {}));
  check("a command name that is not a text rejects with a text", typeof badName.error === "string", JSON.stringify(badName));

  const later = await settle(shell.invoke("answer_later", {}));
  check("an answer from a worker thread reaches the page", later.value === "later", JSON.stringify(later));
  const twice = await settle(shell.invoke("answer_twice", {}));
  check("only the first answer counts", twice.value === "first", JSON.stringify(twice));
  const dropped = await settle(shell.invoke("drop_call", {}));
  check("a call dropped unanswered still rejects", typeof dropped.error === "string", JSON.stringify(dropped));

  const hostile = "</script><script>window.__pwned = 1</script>\"'`${1}\\";
  const echoed = await settle(shell.invoke("echo", { value: hostile }));
  check("an answer with script text stays a text", echoed.value === hostile && window.__pwned === undefined, JSON.stringify(echoed));

  const received = [];
  const burst = shell.channel((message) => received.push(message));
  const sent = await settle(shell.invoke("burst", { channel: { __orvexChannel: burst.id }, count: 300 }));
  await waitFor(() => received.length >= 300);
  const inOrder = received.length === 300 && received.every((message, index) => message === index);
  check("channel messages arrive in order", sent.value === 300 && inOrder, `${JSON.stringify(sent)} ${received.length}`);
  shell.dropChannel(burst.id);

  const hostileMessages = [];
  const hostileChannel = shell.channel((message) => hostileMessages.push(message));
  await shell.invoke("send_hostile", { channel: { __orvexChannel: hostileChannel.id } });
  await waitFor(() => hostileMessages.length >= 1);
  check("a channel message with script text stays data", hostileMessages[0] && hostileMessages[0].text === hostile && window.__pwned === undefined, JSON.stringify(hostileMessages));
}

async function windowAndEvents() {
  const events = [];
  const channel = shell.channel((message) => events.push(message));
  const listen = await settle(shell.invoke("plugin:event|listen", { event: "window-resized", target: "main", handler: { __orvexChannel: channel.id } }));
  check("listen answers a listener id", typeof listen.value === "number", JSON.stringify(listen));
  const before = await settle(shell.invoke("plugin:window|is_maximized", { label: "main" }));
  check("is_maximized answers false at first", before.value === false, JSON.stringify(before));

  const toggled = await settle(shell.invoke("plugin:window|toggle_maximize", { label: "main" }));
  check("toggle_maximize answers null", toggled.value === null, JSON.stringify(toggled));
  await waitFor(() => events.length > 0);
  const first = events[0];
  check("the resize event follows toggle_maximize",
    first && first.event === "window-resized" && first.id === listen.value &&
      typeof first.payload.width === "number" && typeof first.payload.height === "number",
    JSON.stringify(events));
  await sleep(300);
  const maximized = await settle(shell.invoke("plugin:window|is_maximized", { label: "main" }));
  check("is_maximized answers true after toggle_maximize", maximized.value === true, JSON.stringify(maximized));

  events.length = 0;
  await shell.invoke("plugin:window|toggle_maximize", { label: "main" });
  await waitFor(() => events.length > 0);
  await sleep(300);
  const restored = await settle(shell.invoke("plugin:window|is_maximized", { label: "main" }));
  check("a second toggle_maximize restores the window", restored.value === false && events.length > 0, JSON.stringify({ restored, events }));

  const wrongWindow = await settle(shell.invoke("plugin:window|is_maximized", { label: "other" }));
  check("a window command for another label is refused", typeof wrongWindow.error === "string", JSON.stringify(wrongWindow));

  const unlisten = await settle(shell.invoke("plugin:event|unlisten", { event: "window-resized", eventId: listen.value }));
  check("unlisten answers null", unlisten.value === null, JSON.stringify(unlisten));
  events.length = 0;
  await shell.invoke("plugin:window|toggle_maximize", { label: "main" });
  await sleep(600);
  check("no event reaches a listener after unlisten", events.length === 0, JSON.stringify(events));
  await shell.invoke("plugin:window|toggle_maximize", { label: "main" });
  await sleep(400);
}

async function dragRegions() {
  const cases = [
    ["bar", 1, 0, true],
    ["bar-child", 1, 0, false],
    ["deep-grandchild", 1, 0, true],
    ["deep-button", 1, 0, false],
    ["deep-tab", 1, 0, false],
    ["deep-untab", 1, 0, true],
    ["deep-role", 1, 0, false],
    ["deep-editable", 1, 0, false],
    ["deep-label", 1, 0, false],
    ["deep-off-child", 1, 0, false],
    ["empty-mark", 1, 0, true],
    ["plain", 1, 0, false],
    ["bar", 1, 2, false],
    ["bar", 3, 0, false],
  ];
  for (const [id, detail, button, expected] of cases) {
    let reachedPage = false;
    const listener = () => { reachedPage = true; };
    document.body.addEventListener("mousedown", listener);
    const event = new MouseEvent("mousedown", { bubbles: true, cancelable: true, button, detail });
    document.getElementById(id).dispatchEvent(event);
    document.body.removeEventListener("mousedown", listener);
    check(`a press (count ${detail}, button ${button}) on #${id} ${expected ? "is" : "is not"} a drag`,
      event.defaultPrevented === expected && reachedPage === !expected,
      `prevented=${event.defaultPrevented} reached=${reachedPage}`);
  }
  const event = new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0, detail: 2 });
  document.getElementById("bar").dispatchEvent(event);
  await sleep(600);
  const maximized = await shell.invoke("plugin:window|is_maximized", { label: "main" });
  check("a double press event on a drag region maximizes the window", maximized === true, String(maximized));
  document.getElementById("bar").dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0, detail: 2 }));
  let restored = false;
  for (let i = 0; i < 50 && !restored; ++i) {
    await sleep(100);
    restored = (await shell.invoke("plugin:window|is_maximized", { label: "main" })) === false;
  }
  check("a second double press event restores the window", restored);
}

async function policy(remoteOrigin) {
  check("an inline script of the packaged page runs by its hash", window.__inlineHashed === true);
  const dynamic = document.createElement("script");
  dynamic.textContent = "window.__dynamicInline = true;";
  document.head.appendChild(dynamic);
  await sleep(200);
  check("an inline script that is not packaged is blocked",
    window.__dynamicInline === undefined && violations.some((v) => v.directive.startsWith("script-src")),
    JSON.stringify(violations));

  for (const src of [`${remoteOrigin}/other.js`, "https://scripts.example.invalid/other.js"]) {
    const script = document.createElement("script");
    const outcome = new Promise((resolve) => {
      script.onload = () => resolve("loaded");
      script.onerror = () => resolve("blocked");
    });
    script.src = src;
    document.head.appendChild(script);
    const result = await Promise.race([outcome, sleep(3000).then(() => "timeout")]);
    check(`a script from ${src} is blocked`,
      result === "blocked" && window.__otherScript === undefined && violations.some((v) => v.uri.startsWith(src.slice(0, 20))),
      `${result} ${JSON.stringify(violations)}`);
  }

  const refused = await settle(fetch(`${remoteOrigin}/ping`));
  await sleep(100);
  check("a connection to an http origin outside the policy is blocked",
    refused.error !== undefined && violations.some((v) => v.directive.startsWith("connect-src") && v.uri.startsWith(remoteOrigin)),
    JSON.stringify(violations));

  const countBefore = violations.length;
  await settle(fetch("https://127.0.0.1:9/"));
  await sleep(200);
  check("a connection to an https address is allowed by the policy",
    violations.slice(countBefore).every((v) => !v.uri.startsWith("https://127.0.0.1")),
    JSON.stringify(violations.slice(countBefore)));
}

// The page's own origin cannot be fetched in this engine; a frame of the page shows what the
// shell served for an address: its content type, its title or its text.
function framed(path) {
  return new Promise((resolve) => {
    const frame = document.createElement("iframe");
    frame.style.display = "none";
    const done = (loaded) => {
      const doc = loaded && frame.contentDocument;
      const result = doc
        ? { type: doc.contentType, title: doc.title, text: doc.body ? doc.body.textContent : "" }
        : { type: "", title: "", text: "" };
      frame.remove();
      resolve(result);
    };
    const timer = setTimeout(() => done(false), 3000);
    frame.onload = () => {
      clearTimeout(timer);
      done(true);
    };
    frame.src = path;
    document.body.appendChild(frame);
  });
}

async function assets(configuredPolicy) {
  const meta = document.head.firstElementChild;
  const carried = meta && meta.tagName === "META" && meta.httpEquiv === "Content-Security-Policy" ? meta.content : "";
  check("the page carries the configured policy and the script hashes first in its head",
    carried.startsWith(configuredPolicy + "; script-src 'self' 'sha256-") &&
      (carried.match(/'sha256-[A-Za-z0-9+/]{43}='/g) || []).length === 3,
    carried);

  const cases = [
    ["/", "text/html", "Shell test page"],
    ["/no/such/file", "text/html", "Shell test page"],
    ["/sub", "text/html", "sub"],
    ["/folder", "text/html", "folder"],
    ["/folder/", "text/html", "folder"],
    ["/assets/test.js", "text/javascript", null],
    ["/assets/%74est.js", "text/javascript", null],
    ["/assets/style.css?v=1#top", "text/css", null],
  ];
  for (const [path, type, title] of cases) {
    const got = await framed(path);
    const okBody = title === null ? got.text.length > 0 : got.title === title;
    check(`${path} is served as ${type}`, got.type === type && okBody, JSON.stringify(got));
  }
}

async function media() {
  // The test runs with the engine's fake devices; the packaged page gets them without a prompt.
  const camera = await settle(navigator.mediaDevices.getUserMedia({ audio: true, video: true }));
  const kinds = camera.value ? camera.value.getTracks().map((track) => track.kind).sort() : [];
  check("getUserMedia gives the packaged page audio and video", kinds.join() === "audio,video",
    camera.error ? String(camera.error) : kinds.join());
  if (camera.value) camera.value.getTracks().forEach((track) => track.stop());
  const screen = await settle(navigator.mediaDevices.getDisplayMedia({ video: true }));
  const screenTracks = screen.value ? screen.value.getVideoTracks() : [];
  check("getDisplayMedia gives the packaged page a screen track", screenTracks.length === 1,
    screen.error ? String(screen.error) : screenTracks.length);
  if (screen.value) screen.value.getTracks().forEach((track) => track.stop());
  // Capture is all that is granted, to the packaged page too.
  const others = {
    notifications: await Notification.requestPermission(),
    location: await new Promise((resolve) =>
      navigator.geolocation.getCurrentPosition(() => resolve("granted"),
        (error) => resolve(error.code === error.PERMISSION_DENIED ? "denied" : `error ${error.code}`), { timeout: 3000 })),
    midi: await navigator.requestMIDIAccess({ sysex: true }).then(() => "granted", () => "denied"),
  };
  check("the packaged page gets no notifications, location or MIDI",
    Object.values(others).every((state) => state === "denied"), JSON.stringify(others));
  check("the page's script world has no way to the native side but the shell object",
    typeof window.qt === "undefined" && typeof window.QWebChannel === "undefined");
}

async function main() {
  const setup = await shell.invoke("setup", {});
  try {
    await bridge();
    await windowAndEvents();
    await dragRegions();
    await policy(setup.remoteOrigin);
    await assets(setup.policy);
    await media();
  } catch (error) {
    check("the test page ran to its end", false, String(error && error.stack ? error.stack : error));
  }
  const kept = shell.channel(() => {});
  await shell.invoke("keep_channel", { channel: { __orvexChannel: kept.id } });
  await shell.invoke("report", { results, final: false });
  // The driver now presses on the drag region with the real pointer.
  await settle(shell.invoke("wait_for_driver", {}));
  location.href = "/second.html";
}

main();
