import { defineConfig } from "vitest/config";

// Figures of the UI in Debian's Chromium, printed, never asserted: `npx vitest run --config vitest.bench.config.ts`
// after `npm run build`.
export default defineConfig({
  test: {
    include: ["bench/**/*.bench.ts"],
    environment: "node",
    globalSetup: ["tests/browser/global-setup.ts"],
    testTimeout: 120_000,
    hookTimeout: 60_000,
  },
});
