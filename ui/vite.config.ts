/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// React's API on Preact's renderer: a third of the start-up script and its run time.
const preactCompat = [
  { find: /^react$/, replacement: "preact/compat" },
  { find: /^react-dom$/, replacement: "preact/compat" },
  { find: /^react-dom\/client$/, replacement: "preact/compat/client" },
  { find: /^react\/jsx-runtime$/, replacement: "preact/jsx-runtime" },
  { find: /^react\/jsx-dev-runtime$/, replacement: "preact/jsx-dev-runtime" },
];

// Every icon of the icon package is built by our light component (src/frame/kit/lightIcon.ts)
// instead of the package's factory.
const lightIcons: Plugin = {
  name: "light-icons",
  enforce: "pre",
  resolveId(source, importer) {
    if (importer?.includes("/lucide-react/") && source.endsWith("/createLucideIcon.mjs"))
      return decodeURIComponent(new URL("./src/frame/kit/lightIcon.ts", import.meta.url).pathname);
    return null;
  },
};

// The back end serves the page under a strict CSP (script-src 'self'), so the
// built page must not carry any inline script.
export default defineConfig({
  base: "/",
  resolve: { alias: preactCompat },
  plugins: [lightIcons, react(), tailwindcss()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 8000,
  },
  worker: { format: "es" },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test/setup.ts"],
    // A hang guard, not a speed check: a busy two-core machine runs some screens' tests slowly.
    testTimeout: 20000,
    css: false,
    // Libraries that import React go through the same aliases as the app; lucide's package would
    // hand Node its CommonJS build, whose require("react") no alias reaches.
    alias: [{ find: /^lucide-react$/, replacement: "lucide-react/dist/esm/lucide-react.mjs" }],
    server: { deps: { inline: ["zustand", "@tanstack/react-virtual", "lucide-react", "preact", "@testing-library/preact"] } },
  },
});
