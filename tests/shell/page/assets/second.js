// The page that replaced the first one: a channel of the first page must now fail to send, and
// neither the window nor a frame in it may leave the packaged page.
const shell = window.__ORVEX_SHELL__;
const results = [];
const check = (name, ok, detail = "") => results.push({ name, ok: Boolean(ok), detail: String(detail) });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
try {
  const failed = await shell.invoke("send_to_kept", {});
  check("a send to a page that has gone fails", failed === true, failed);
  const remote = await shell.invoke("remote_url", {});
  const here = location.href;
  location.href = remote;
  await sleep(1500);
  check("the window does not navigate away from the packaged page", location.href === here, location.href);
  const link = document.createElement("a");
  link.href = remote;
  document.body.appendChild(link);
  link.click();
  await sleep(1500);
  check("a followed link does not take the window away either", location.href === here, location.href);
  check("no other window opens", window.open(remote) === null);
  // A frame is under the same lock: it stays on its empty first document, and the other
  // origin's server hears nothing (the driver checks that).
  const frame = document.createElement("iframe");
  frame.allow = "microphone; camera; display-capture";
  frame.src = remote;
  document.body.appendChild(frame);
  await sleep(1500);
  let framed;
  try {
    framed = frame.contentWindow.location.href;
  } catch (error) {
    framed = "another origin: " + error.name;
  }
  check("a frame does not navigate to another origin", framed === "about:blank", framed);
} catch (error) {
  check("the second page ran to its end", false, error && error.stack ? error.stack : error);
}
await shell.invoke("report", { results, final: false });
