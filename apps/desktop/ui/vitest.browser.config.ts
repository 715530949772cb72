import { defineConfig } from "vitest/config";

// The real-browser suite: the built pages in Debian's Chromium, driven by playwright-core.
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    environment: "node",
    globalSetup: ["tests/browser/global-setup.ts"],
    testTimeout: 30_000,
    hookTimeout: 60_000,
    // A loaded machine can take seconds to paint: polled conditions get as long as locators do.
    expect: { poll: { timeout: 10_000 } },
  },
});
