// The desktop suite's checks around a render process that dies, from inside the real program's
// page through its DevTools socket. Prints one "ok - ..." or "not ok - ..." line per check.
//
//   renderer.ts before <devtools port> <token>
//       a session stored and loaded through the bridge with a known token (run.sh then looks
//       for the token in the program's output)
//   renderer.ts after <devtools port> <username> <password>
//       after run.sh killed the page's render process: the sign-in form again, and the new page
//       reaches the service (a sign-in) and the native commands
import { check, report, setExitCode } from "./checks.ts";
import { PageSession, selected, signInThroughProgram } from "./devtools.ts";

const [mode, portText, ...rest] = process.argv.slice(2);
const port = Number(portText);
// A server no other check uses, so the round trip leaves the real session alone.
const SERVER = "http://127.0.0.1:9/renderer-check";
const signInShown = `!!document.querySelector("form.auth input[name=username]")`;
const workspaceShown = `!!document.querySelector(".shell .sidebar")`;

async function roundTrip(page: PageSession, token: string) {
  await check("a session stored through the bridge is loaded back whole", async () => {
    const got = await page.evaluate<string>(`(async () => {
      const shell = window.__ORVEX_SHELL__;
      await shell.invoke("store_session", { server: ${JSON.stringify(SERVER)}, token: ${JSON.stringify(token)} });
      const loaded = await shell.invoke("load_session", { server: ${JSON.stringify(SERVER)} });
      await shell.invoke("clear_session", { server: ${JSON.stringify(SERVER)} });
      return loaded === ${JSON.stringify(token)} ? "same" : "other";
    })().catch(String)`);
    return got === "same" || got;
  });
}

async function afterDeath(page: PageSession, username: string, password: string) {
  await check("after its render process was killed the program shows the sign-in form again", async () => {
    await page.waitFor(signInShown, 30_000);
    return true;
  });
  await check("the reloaded page reaches the native commands", async () => {
    const got = await page.evaluate<string>(`(async () => {
      const shell = window.__ORVEX_SHELL__;
      const maximized = await shell.invoke("plugin:window|is_maximized", { label: "main" });
      const saved = await shell.invoke("load_session", { server: ${JSON.stringify(SERVER)} });
      return JSON.stringify([typeof maximized, saved]);
    })().catch(String)`);
    return got === JSON.stringify(["boolean", null]) || got;
  });
  await check("the reloaded page reaches the service: a sign-in shows the workspace", async () => {
    await signInThroughProgram(page, username, password);
    await page.click(selected('button[aria-label="Sign out"]'));
    await page.waitFor(signInShown);
    return true;
  });
}

async function main() {
  const page = await PageSession.connect(port);
  try {
    await page.waitFor(`(${workspaceShown}) || (${signInShown})`, 30_000);
    if (mode === "before") {
      if (await page.evaluate<boolean>(workspaceShown)) {
        await page.click(selected('button[aria-label="Sign out"]'));
        await page.waitFor(signInShown);
      }
      await roundTrip(page, rest[0]);
    } else {
      await afterDeath(page, rest[0], rest[1]);
    }
  } finally {
    page.close();
  }
  setExitCode();
}

main().catch((error) => {
  report(`the page's DevTools socket answers (${mode})`, false, error instanceof Error ? error.message : String(error));
  process.exitCode = 1;
});
