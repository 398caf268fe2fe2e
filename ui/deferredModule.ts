// A build step that keeps one large package's code in the script unevaluated until the page
// first asks for it. The interface is one script, so a package cannot be left out of it; but
// running its top level (classes, protocol tables, browser shims) before the first screen costs
// every start of the program, and only a call needs it.
//
// The package's module becomes a function holding its whole code, and the names the page
// imports become live bindings that stay undefined until `evaluate()` of the virtual module
// "deferred:<package>" runs that function once. Outside a production build (tests, the
// development server) the package loads as usual and `evaluate()` does nothing.
import type { Plugin } from "vite";

// The parts of an ESTree program that the rewrite looks at.
interface Node {
  type: string;
  start: number;
  end: number;
  [key: string]: unknown;
}

interface Program {
  body: Node[];
}

interface Specifier {
  local: { name?: string; value?: string };
  exported: { name?: string; value?: string };
}

const BODY = "__deferredModuleBody";
const DONE = "__deferredModuleDone";
export const EVALUATE = "__evaluateDeferredModule";

function identifierText(node: { name?: string; value?: string }): string {
  return node.name ?? String(node.value);
}

// Any use of the module system inside the code, which a function body could not keep.
function findModuleSyntax(node: unknown): string | null {
  if (node === null || typeof node !== "object") return null;
  if (Array.isArray(node)) {
    for (const item of node) {
      const found = findModuleSyntax(item);
      if (found) return found;
    }
    return null;
  }
  const typed = node as Node;
  if (typed.type === "ImportExpression") return "a dynamic import()";
  if (typed.type === "MetaProperty") return "import.meta";
  for (const [key, value] of Object.entries(typed)) {
    if (key === "start" || key === "end" || key === "type") continue;
    const found = findModuleSyntax(value);
    if (found) return found;
  }
  return null;
}

/**
 * Rewrites the code of a self-contained ES module (no imports, one `export { ... }` list) so
 * that it runs only when its `__evaluateDeferredModule` export is called. `names` are the
 * exports the page uses; only they stay reachable, so the bundler still drops the rest.
 * Throws with the reason when the module has another shape, so a new version of the package
 * fails the build instead of the page.
 */
export function deferModuleCode(code: string, program: Program, names: readonly string[], label: string): string {
  const fail = (reason: string): never => {
    throw new Error(`${label} cannot be deferred: ${reason}`);
  };
  if (names.length === 0) fail("no export is named");
  const exported = new Map<string, string>();
  let exportList: Node | null = null;
  for (const statement of program.body) {
    if (statement.type === "ImportDeclaration") fail("it imports other modules");
    if (statement.type === "ExportDefaultDeclaration" || statement.type === "ExportAllDeclaration") {
      fail("it has a default or star export");
    }
    if (statement.type !== "ExportNamedDeclaration") continue;
    if (statement.declaration || statement.source) fail("an export is not part of one export list");
    if (exportList) fail("it has more than one export list");
    exportList = statement;
    for (const specifier of statement.specifiers as Specifier[]) {
      exported.set(identifierText(specifier.exported), identifierText(specifier.local));
    }
  }
  if (!exportList) fail("it exports nothing");
  const syntax = findModuleSyntax(program.body);
  if (syntax) fail(`it uses ${syntax}`);
  const locals = names.map((name) => {
    const local = exported.get(name);
    if (local === undefined) fail(`it does not export ${name}`);
    return `${name}: ${local}`;
  });

  const list = exportList as Node;
  const body = code.slice(0, list.start) + code.slice(list.end);
  return [
    `function ${BODY}() {`,
    body,
    `return { ${locals.join(", ")} };`,
    "}",
    `export let ${names.join(", ")};`,
    `let ${DONE} = false;`,
    `export function ${EVALUATE}() {`,
    `  if (${DONE}) return;`,
    `  ${DONE} = true;`,
    `  ({ ${names.join(", ")} } = ${BODY}());`,
    "}",
    "",
  ].join("\n");
}

export interface DeferredModule {
  // The package name as the page imports it.
  module: string;
  // The names the page imports from it.
  names: readonly string[];
}

const VIRTUAL = "deferred:";
const RESOLVED = "\0deferred:";

export function deferredModules(modules: readonly DeferredModule[]): Plugin {
  let building = false;
  const files = new Map<string, DeferredModule>();
  return {
    name: "orvex-deferred-modules",
    enforce: "pre",
    configResolved(config) {
      building = config.command === "build" && config.mode === "production";
    },
    async buildStart() {
      files.clear();
      if (!building) return;
      for (const entry of modules) {
        const resolved = await this.resolve(entry.module, undefined, { skipSelf: true });
        if (!resolved) throw new Error(`${entry.module} cannot be deferred: it is not installed`);
        files.set(resolved.id, entry);
      }
    },
    resolveId(id) {
      if (!id.startsWith(VIRTUAL)) return null;
      const name = id.slice(VIRTUAL.length);
      if (!modules.some((entry) => entry.module === name)) return null;
      return RESOLVED + name;
    },
    load(id) {
      if (!id.startsWith(RESOLVED)) return null;
      const name = id.slice(RESOLVED.length);
      if (!building) return "export function evaluate() {}\n";
      return `export { ${EVALUATE} as evaluate } from ${JSON.stringify(name)};\n`;
    },
    transform(code, id) {
      const entry = files.get(id);
      if (!entry) return null;
      return { code: deferModuleCode(code, this.parse(code) as unknown as Program, entry.names, entry.module), map: null };
    },
  };
}
