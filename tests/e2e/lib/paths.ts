import { mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");

// The build folder of the run: ORVEX_BUILD_DIR when set (relative to the
// repository), else build/ at the root.
export function buildDir(): string {
  return resolve(repoRoot, process.env.ORVEX_BUILD_DIR ?? "build");
}

export function artifactsDir(): string {
  const folder = join(buildDir(), "e2e-artifacts");
  mkdirSync(folder, { recursive: true });
  return folder;
}
