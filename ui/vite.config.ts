/// <reference types="vitest/config" />
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import { deferredModules } from "./deferredModule";

// The service address is fixed at build time; paths all begin with "/", so one
// trailing slash of the setting is dropped, here and nowhere else.
export function serviceAddress(setting: string | undefined): string {
  const value = setting && setting.length > 0 ? setting : "http://127.0.0.1:3000";
  return value.endsWith("/") ? value.slice(0, -1) : value;
}

const root = fileURLToPath(new URL(".", import.meta.url));

export default defineConfig({
  root,
  base: "/",
  // The packaged interface is exactly index.html, one script and one style sheet.
  publicDir: false,
  define: {
    __ORVEX_API_BASE_URL__: JSON.stringify(serviceAddress(process.env.ORVEX_API_BASE_URL)),
  },
  esbuild: { jsx: "automatic" },
  // The media library is most of the script and only a call needs it: its code waits until
  // voice/livekit.ts first asks for it, so a start does not run it before the first screen.
  plugins: [
    deferredModules([{ module: "livekit-client", names: ["ConnectionState", "LogLevel", "Room", "RoomEvent", "Track", "setLogLevel"] }]),
  ],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The desktop program's engine: Qt 6.4 WebEngine, Chromium 102 (the browserslist of package.json).
    target: "chrome102",
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    // Any image or font a style sheet names goes inline, so no third file appears.
    assetsInlineLimit: () => true,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**"],
    setupFiles: ["./test/setup.ts"],
    restoreMocks: true,
    // A file's first test also pays for its imports, which take seconds on a loaded machine.
    testTimeout: 15_000,
  },
});
