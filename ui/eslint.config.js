// The interface runs in the desktop program's engine, Chromium 102 (the browserslist in
// package.json): a platform API that it lacks fails the lint, and with it the build. The
// compat plugin's own list of APIs predates many; the engine rule reads the current data.
import compat from "eslint-plugin-compat";
import reactHooks from "eslint-plugin-react-hooks";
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
    // The shared contract module lies outside ui/ and is linted for the same engine.
    settings: { browserslistOpts: { path: import.meta.dirname } },
    rules: { "compat/compat": "error", "engine/newer-api": "error" },
  },
  reactHooks.configs.flat.recommended,
  {
    // The build defers the media library's code until voice/livekit.ts asks for it, so its values
    // are reached only through that module; its types may be imported anywhere.
    files: ["**/*.ts", "**/*.tsx"],
    ignores: ["voice/livekit.ts"],
    plugins: { "@typescript-eslint": tseslint.plugin },
    rules: {
      "@typescript-eslint/no-restricted-imports": [
        "error",
        {
          paths: [
            {
              name: "livekit-client",
              allowTypeImports: true,
              message: "Its values are deferred by the build: use livekit() of voice/livekit.ts.",
            },
          ],
        },
      ],
    },
  },
];
