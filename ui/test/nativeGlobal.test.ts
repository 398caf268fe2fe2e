// Only ui/shell may reach the object the native shell injects, or the web
// view's message handlers behind it.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { describe, expect, it } from "vitest";

const uiRoot = join(__dirname, "..");
const forbidden = [/__ORVEX_SHELL__/, /messageHandlers/, /__orvexChannel/];

function sourceFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    if (name === "node_modules" || name === "dist") return [];
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

describe("the native global", () => {
  it("is touched only by ui/shell", () => {
    // The contract module, shared with the service, is bundled into the page as well.
    const files = [...sourceFiles(uiRoot), ...sourceFiles(join(uiRoot, "..", "contract"))];
    expect(files.length).toBeGreaterThan(5);
    const offenders = files
      .map((path) => relative(uiRoot, path))
      .filter((path) => !path.startsWith("shell" + sep) && path !== join("test", "fakeShell.ts"))
      .filter((path) => forbidden.some((pattern) => pattern.test(readFileSync(join(uiRoot, path), "utf8"))));
    expect(offenders).toEqual([]);
  });
});
