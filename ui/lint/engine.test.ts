// @vitest-environment node
// The build's gate: code and style the engine lacks fail the lint, their fallbacks pass.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { ESLint } from "eslint";
import stylelint from "stylelint";
import { afterAll, describe, expect, it } from "vitest";

const ui = join(import.meta.dirname, "..");
// Inside the interface's folder, so the TypeScript project holds the probe.
const folder = mkdtempSync(join(ui, "lint-probe-"));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

async function scriptProblems(source: string) {
  const file = join(folder, `probe-${Math.random().toString(36).slice(2)}.ts`);
  writeFileSync(file, source);
  const [result] = await new ESLint({ cwd: ui }).lintFiles([file]);
  return result.messages.map((message) => message.message);
}

async function styleProblems(source: string) {
  const { results } = await stylelint.lint({ code: source, configBasedir: ui, config: undefined, cwd: ui, codeFilename: join(folder, "probe.css") });
  return results[0].warnings.map((warning) => warning.text);
}

// The first lint builds the TypeScript program of the whole interface, which takes seconds.
describe("the engine lint", { timeout: 60_000 }, () => {
  it.each([
    ["AbortSignal.timeout", "export const s = AbortSignal.timeout(5);", /AbortSignal\.timeout is not in Chrome 102/],
    ["Array.prototype.toSorted", "export const a = [2, 1].toSorted();", /toSorted is not in Chrome 102/],
  ])("refuses %s", async (_name, source, problem) => {
    expect((await scriptProblems(source)).some((message) => problem.test(message))).toBe(true);
  });

  it("passes what the engine has", async () => {
    const source = "export const s = AbortSignal.abort();\nexport const c = structuredClone({});\nexport const l = [1].at(-1);\n";
    expect(await scriptProblems(source)).toEqual([]);
  });

  it.each([
    ["a dynamic viewport unit", ".a { height: 100dvh; }", /dvh is not in Chrome 102/],
    ["field-sizing", ".a { field-sizing: content; }", /field-sizing is not in Chrome 102/],
    ["an unprefixed mask", ".a { mask-image: none; }", /mask-image is not in Chrome 102/],
  ])("refuses %s in a style sheet", async (_name, source, problem) => {
    expect((await styleProblems(source)).some((text) => problem.test(text))).toBe(true);
  });

  it("passes a feature guarded by @supports or given with its prefix beside it", async () => {
    const source = "@supports (field-sizing: content) { .a { field-sizing: content; } }\n.b { -webkit-mask-image: none; mask-image: none; height: 100vh; }\n";
    expect(await styleProblems(source)).toEqual([]);
  });
});
