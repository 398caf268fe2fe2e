// What the desktop program's engine offers, from the browser-compatibility data that the
// field's lint tools read: the engine is the Chromium named by the browserslist of
// package.json ("chrome 102", Qt 6.4 WebEngine).
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const bcd = require("@mdn/browser-compat-data");
const { browserslist } = require("../package.json");

const target = /^chrome (\d+)$/.exec(browserslist[0] ?? "");
if (!target || browserslist.length !== 1) throw new Error('the browserslist must be one "chrome N"');
export const ENGINE = `Chrome ${target[1]}`;
const TARGET_VERSION = Number(target[1]);

function version(text) {
  if (typeof text !== "string") return null;
  const number = Number.parseFloat(text.replace(/^≤/, ""));
  return Number.isFinite(number) ? number : null;
}

// The Chrome version that first offers the feature when the engine does not, "no version"
// when none does yet, and null when the engine offers it or the data does not say.
export function missingFrom(entry) {
  const support = entry?.__compat?.support?.chrome;
  if (!support) return null;
  const statements = (Array.isArray(support) ? support : [support]).filter(
    (statement) => !statement.flags && !statement.prefix && !statement.alternative_name,
  );
  if (statements.some((statement) => statement.version_added === null)) return null;
  let first = null;
  for (const statement of statements) {
    if (statement.version_added === true) return null;
    const added = version(statement.version_added);
    if (added === null) continue;
    const removed = version(statement.version_removed);
    const offered = added <= TARGET_VERSION && (removed === null || removed > TARGET_VERSION);
    // A partial implementation is offered; its notes are for the reader.
    if (offered) return null;
    if (added > TARGET_VERSION && (first === null || added < first)) first = added;
  }
  return first === null ? "no version" : `version ${first}`;
}

export const data = bcd;
