// The interface runs in the desktop program's engine, Chromium 102 (the browserslist in
// package.json): a platform API that it lacks fails the lint, and with it the build. The
// compat plugin's own list of APIs predates many; the engine rule reads the current data.
import compat from "eslint-plugin-compat";
import tseslint from "typescript-eslint";
import engine from "./lint/eslint-engine.js";

export default [
  {
    ignores: ["dist/**", "node_modules/**", "lint/**", "test/**", "**/*.test.ts", "**/*.test.tsx", "vite.config.ts", "*.config.js"],
  },
  {
    files: ["**/*.ts", "**/*.tsx"],
    languageOptions: {
      parser: tseslint.parser,
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    plugins: { compat, engine },
    rules: { "compat/compat": "error", "engine/newer-api": "error" },
  },
];
