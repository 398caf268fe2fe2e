// The page that replaced the first one: a channel of the first page must now fail to send.
const shell = window.__ORVEX_SHELL__;
const results = [];
try {
  const failed = await shell.invoke("send_to_kept", {});
  results.push({ name: "a send to a page that has gone fails", ok: failed === true, detail: String(failed) });
} catch (error) {
  results.push({ name: "a send to a page that has gone fails", ok: false, detail: String(error) });
}
const remote = await shell.invoke("remote_url", {});
await shell.invoke("report", { results, final: false });
if (remote) location.href = remote;
