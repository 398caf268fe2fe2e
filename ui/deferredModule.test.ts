// @vitest-environment node
import { parseAst } from "rollup/parseAst";
import { describe, expect, it } from "vitest";
import { deferModuleCode, EVALUATE } from "./deferredModule";

// The module reads only the few node fields it needs, so it names its own narrower type.
type Program = Parameters<typeof deferModuleCode>[1];
const defer = (code: string, names: readonly string[]) =>
  deferModuleCode(code, parseAst(code) as unknown as Program, names, "the package");

// Each import gets a fresh module, so the runs of one fixture cannot see each other.
let imports = 0;
async function load(code: string): Promise<Record<string, unknown>> {
  imports += 1;
  return import(`data:text/javascript,${encodeURIComponent(`${code}\n// ${imports}`)}`);
}

const PACKAGE = `
globalThis.deferredRuns = (globalThis.deferredRuns ?? 0) + 1;
class Room { static kind = "room"; }
const Events = { joined: "joined" };
function unused() { return "unused"; }
export { Room, Events as RoomEvent, unused };
`;

describe("a deferred package", () => {
  it("runs its code on the first evaluate only, and then shows the asked names", async () => {
    const globals = globalThis as { deferredRuns?: number };
    globals.deferredRuns = 0;
    const module = await load(defer(PACKAGE, ["Room", "RoomEvent"]));
    expect(globals.deferredRuns).toBe(0);
    expect(module.Room).toBeUndefined();
    expect(module.RoomEvent).toBeUndefined();

    (module[EVALUATE] as () => void)();
    (module[EVALUATE] as () => void)();
    expect(globals.deferredRuns).toBe(1);
    expect((module.Room as { kind: string }).kind).toBe("room");
    expect(module.RoomEvent).toEqual({ joined: "joined" });
    // Names that the page does not ask for are not kept reachable.
    expect("unused" in module).toBe(false);
  });

  it.each([
    ["an import", `import { a } from "b";\nexport { a };`, ["a"], "it imports other modules"],
    ["a default export", `const a = 1;\nexport default a;`, ["a"], "it has a default or star export"],
    ["a star export", `export * from "b";`, ["a"], "it has a default or star export"],
    ["an exported declaration", `export const a = 1;`, ["a"], "an export is not part of one export list"],
    ["two export lists", `const a = 1, b = 2;\nexport { a };\nexport { b };`, ["a"], "it has more than one export list"],
    ["no export", `const a = 1;`, ["a"], "it exports nothing"],
    ["import.meta", `const a = import.meta.url;\nexport { a };`, ["a"], "it uses import.meta"],
    ["a dynamic import", `const a = () => import("b");\nexport { a };`, ["a"], "it uses a dynamic import()"],
    ["a name it lacks", `const a = 1;\nexport { a };`, ["a", "b"], "it does not export b"],
    ["no asked name", `const a = 1;\nexport { a };`, [], "no export is named"],
  ])("refuses a module with %s", (_, code, names, reason) => {
    expect(() => defer(code, names)).toThrow(`the package cannot be deferred: ${reason}`);
  });
});
