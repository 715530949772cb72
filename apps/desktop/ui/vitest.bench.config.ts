import { defineConfig } from "vitest/config";

// Figures of the UI in Debian's Chromium, printed, never asserted: `npx vitest run --config vitest.bench.config.ts`
// after `npm run build`.

// The figures are those of the app as it ships. Vitest sets NODE_ENV to "test", with which Vite picks
// the "development" builds of packages: the harness would run Solid's development runtime, which
// checks and names every computation and renders markedly slower.
process.env.NODE_ENV = "production";

export default defineConfig({
  test: {
    include: ["bench/**/*.bench.ts"],
    environment: "node",
    globalSetup: ["tests/browser/global-setup.ts"],
    testTimeout: 120_000,
    hookTimeout: 60_000,
  },
});
