// A lint rule over the types TypeScript gives: every member and global of the platform's own
// declarations (lib.dom, lib.es*) that the engine lacks is an error.
import { ENGINE, data, missingFrom } from "./engine.js";
import ts from "typescript";

function platformDeclaration(program, symbol) {
  const declaration = symbol?.declarations?.[0];
  if (!declaration) return null;
  return program.isSourceFileDefaultLibrary(declaration.getSourceFile()) ? declaration : null;
}

// The compatibility entry of a member, from the interface that declares it, and its name.
function memberEntry(declaration, name) {
  const owner = declaration.parent;
  if (ts.isTypeLiteralNode(owner) && ts.isVariableDeclaration(owner.parent)) {
    const global = owner.parent.name.getText();
    const entry = data.api[global]?.[`${name}_static`] ?? data.api[global]?.[name] ?? data.javascript.builtins[global]?.[name];
    return [entry, `${global}.${name}`];
  }
  if (!ts.isInterfaceDeclaration(owner)) return [undefined, name];
  const interfaceName = owner.name.text;
  if (interfaceName.endsWith("Constructor")) {
    const global = interfaceName.slice(0, -"Constructor".length);
    return [data.javascript.builtins[global]?.[name] ?? data.api[global]?.[`${name}_static`], `${global}.${name}`];
  }
  const entry = data.api[interfaceName]?.[name] ?? data.javascript.builtins[interfaceName]?.[name];
  return [entry, `${interfaceName}.prototype.${name}`];
}

function globalEntry(name) {
  return data.api[name] ?? data.javascript.builtins[name];
}

const newerApi = {
  meta: {
    type: "problem",
    docs: { description: `platform APIs that ${ENGINE} lacks` },
    messages: { missing: "{{name}} is not in {{engine}} (Chrome has it from {{since}})" },
    schema: [],
  },
  create(context) {
    const services = context.sourceCode.parserServices;
    if (!services?.program) throw new Error("the engine rule needs type information");
    const program = services.program;
    const checker = program.getTypeChecker();
    const report = (node, name, entry) => {
      const since = missingFrom(entry);
      if (since) context.report({ node, messageId: "missing", data: { name, engine: ENGINE, since } });
    };
    return {
      MemberExpression(node) {
        const name = node.computed
          ? node.property.type === "Literal" && typeof node.property.value === "string"
            ? node.property.value
            : null
          : node.property.name;
        if (!name) return;
        const object = services.esTreeNodeToTSNodeMap.get(node.object);
        const type = checker.getApparentType(checker.getTypeAtLocation(object));
        const declaration = platformDeclaration(program, checker.getPropertyOfType(type, name));
        if (!declaration) return;
        const [entry, label] = memberEntry(declaration, name);
        report(node.property, label, entry);
      },
      "Identifier:not(MemberExpression > .property, Property > .key)"(node) {
        if (node.parent.type.startsWith("TS") || !/^[A-Za-z]/.test(node.name)) return;
        const symbol = checker.getSymbolAtLocation(services.esTreeNodeToTSNodeMap.get(node));
        const declaration = platformDeclaration(program, symbol);
        if (!declaration || ts.isParameter(declaration) || ts.isPropertySignature(declaration)) return;
        if (ts.isInterfaceDeclaration(declaration) && !symbol.valueDeclaration) return;
        report(node, node.name, globalEntry(node.name));
      },
    };
  },
};

export default { rules: { "newer-api": newerApi } };
