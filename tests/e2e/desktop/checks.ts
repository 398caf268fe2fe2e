// The desktop page checks' one way of reporting: a TAP-like line per check, which run.sh reads,
// and an exit code that tells whether any check failed.
let failures = 0;

export function report(name: string, ok: boolean, detail = "") {
  if (!ok) failures++;
  console.log(`${ok ? "ok" : "not ok"} - ${name}${ok || !detail ? "" : `: ${detail}`}`);
}

// Runs one check: `true` passes, a text fails with that text, and so does a thrown error.
export async function check(name: string, body: () => Promise<true | string>) {
  try {
    const outcome = await body();
    report(name, outcome === true, outcome === true ? "" : outcome);
  } catch (error) {
    report(name, false, error instanceof Error ? error.message : String(error));
  }
}

export function setExitCode() {
  process.exitCode = failures === 0 ? 0 : 1;
}
