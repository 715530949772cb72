import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build } from "vite";
import solid from "vite-plugin-solid";
import type { TestProject } from "vitest/node";
import { serve } from "./server";

declare module "vitest" {
  export interface ProvidedContext {
    baseUrl: string;
    mediaDir: string;
  }
}

const here = import.meta.dirname;
const dist = resolve(here, "../../dist");
const harnessOut = resolve(here, "../../node_modules/.cache/orvane-harness");

export default async function setup(project: TestProject) {
  if (!existsSync(resolve(dist, "index.html"))) throw new Error("dist/ is missing: run `npm run build` first");
  // The server reads files as they are asked for, so it can start before the harness is built; the
  // harness's gateway and KIVO base are paths of this server, which each test answers with page.route.
  // The test videos, made once for the whole suite while the harness builds.
  const media = makeTestMedia();
  const { url, server } = await serve({ "/harness/": harnessOut, "/": dist });
  process.env.VITE_ORVANE_GATEWAY_URL = `${url}/gateway`;
  process.env.VITE_ORVANE_KIVO_BASE_URL = `${url}/kivo`;
  process.env.VITE_ORVANE_LANDING_URL = `${url}/landing`;
  // The harness is the same app, built the same way, with its stores reachable from the tests.
  await build({
    configFile: false,
    root: resolve(here, "harness"),
    base: "/harness/",
    logLevel: "warn",
    plugins: [solid()],
    build: {
      outDir: harnessOut,
      emptyOutDir: true,
      modulePreload: { polyfill: false },
      target: "es2022",
      rolldownOptions: { input: { index: resolve(here, "harness/index.html"), pip: resolve(here, "harness/pip.html") } },
    },
  });
  project.provide("baseUrl", url);
  project.provide("mediaDir", await media);
  return async () => {
    rmSync(await media, { recursive: true, force: true });
    await new Promise<void>((ok) => server.close(() => ok()));
  };
}

function makeTestMedia(): Promise<string> {
  const dir = mkdtempSync(join(tmpdir(), "orvane-browser-media-"));
  return new Promise((ok, fail) => {
    const child = spawn(resolve(here, "../../../../../scripts/make-test-media"), [dir], { stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (d: Buffer) => (stderr += d.toString()));
    child.on("error", fail);
    child.on("exit", (code) => (code === 0 ? ok(dir) : fail(new Error(`make-test-media failed: ${stderr}`))));
  });
}
