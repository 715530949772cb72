import solid from "vite-plugin-solid";
import { defineConfig } from "vitest/config";

// Unit tests run in Node with Solid's browser build, so signals and stores react as in the page.
export default defineConfig({
  plugins: [solid()],
  resolve: { conditions: ["browser", "development"] },
  ssr: { resolve: { conditions: ["browser", "development"] }, noExternal: ["solid-js"] },
  test: {
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    environment: "node",
  },
});
