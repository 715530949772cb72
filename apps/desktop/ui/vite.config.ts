import { resolve } from "node:path";
import { defineConfig } from "vite";
import solid from "vite-plugin-solid";

// Two pages: the main window and the mini window. The shell embeds dist/ at build time.
export default defineConfig({
  plugins: [solid()],
  base: "/",
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // The shell's policy admits scripts from 'self' only, so no inline module preload helper.
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        index: resolve(import.meta.dirname, "index.html"),
        pip: resolve(import.meta.dirname, "pip.html"),
      },
    },
  },
});
