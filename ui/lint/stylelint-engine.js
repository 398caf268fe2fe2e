// A stylelint rule for what the engine's style sheets lack: properties, at-rules,
// pseudo-classes and viewport units. A declaration inside @supports of the same feature, or
// beside the same property with the -webkit- prefix, has its fallback and passes.
import stylelint from "stylelint";
import { ENGINE, data, missingFrom } from "./engine.js";

const name = "orvex/engine-compat";
const messages = stylelint.utils.ruleMessages(name, {
  missing: (feature, since) => `${feature} is not in ${ENGINE} (Chrome has it from ${since})`,
});

const UNITS = [
  [/\b\d*\.?\d+(dvh|dvw|dvi|dvb|dvmin|dvmax)\b/, "viewport_percentage_units_dynamic"],
  [/\b\d*\.?\d+(lvh|lvw|lvi|lvb|lvmin|lvmax)\b/, "viewport_percentage_units_large"],
  [/\b\d*\.?\d+(svh|svw|svi|svb|svmin|svmax)\b/, "viewport_percentage_units_small"],
];

function prefixed(declaration) {
  const sibling = `-webkit-${declaration.prop.toLowerCase()}`;
  return declaration.parent.nodes.some((node) => node.type === "decl" && node.prop.toLowerCase() === sibling);
}

function guarded(node, feature) {
  for (let parent = node.parent; parent; parent = parent.parent) {
    if (parent.type === "atrule" && parent.name === "supports" && parent.params.includes(feature)) return true;
  }
  return false;
}

const rule = (enabled) => (root, result) => {
  if (!enabled) return;
  const warn = (node, feature, since) =>
    stylelint.utils.report({ ruleName: name, result, node, message: messages.missing(feature, since) });
  root.walkDecls((declaration) => {
    const property = declaration.prop.toLowerCase();
    if (!property.startsWith("-") && !guarded(declaration, property) && !prefixed(declaration)) {
      const since = missingFrom(data.css.properties[property]);
      if (since) warn(declaration, `the property ${property}`, since);
    }
    for (const [pattern, key] of UNITS) {
      const unit = pattern.exec(declaration.value);
      if (!unit || guarded(declaration, unit[1])) continue;
      const since = missingFrom(data.css.types.length[key]);
      if (since) warn(declaration, `the unit ${unit[1]}`, since);
    }
  });
  root.walkAtRules((atRule) => {
    const since = missingFrom(data.css["at-rules"][atRule.name.toLowerCase()]);
    if (since) warn(atRule, `@${atRule.name}`, since);
  });
  root.walkRules((styleRule) => {
    for (const match of styleRule.selector.matchAll(/::?([a-z-]+)/g)) {
      const since = missingFrom(data.css.selectors[match[1]]);
      if (since && !guarded(styleRule, match[0])) warn(styleRule, `the selector ${match[0]}`, since);
    }
  });
};

rule.ruleName = name;
rule.messages = messages;
export default stylelint.createPlugin(name, rule);
