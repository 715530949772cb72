import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { describeError, measureCapability } from "../../src/runtime/capability";
import { installFakeIpc, type FakeIpc } from "../../src/runtime/fake-ipc";
import { openPipWindow, playbackClient, type Handoff } from "../../src/runtime/playback";
import { refractViaGateway, type RefractOptions } from "../../src/runtime/quarn-remote";

describe("measureCapability", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("reports how many reads it took to see the effect", async () => {
    let reads = 0;
    const done = measureCapability({ announce: () => "ok", confirm: () => ++reads === 3, timeoutMs: 1000, pollMs: 50 });
    await vi.advanceTimersByTimeAsync(200);
    await expect(done).resolves.toEqual({
      verdict: "usable",
      announced: true,
      confirmed: true,
      value: "ok",
      detail: "confirmed after 3 reads",
    });
  });

  it("a first read that confirms is immediate", async () => {
    const report = await measureCapability({ announce: async () => 1, confirm: () => true });
    expect(report.detail).toBe("confirmed immediately");
  });

  it("an announce that never settles is reported after T ms, not after 2T", async () => {
    let settled = false;
    const done = measureCapability({ announce: () => new Promise(() => undefined), confirm: () => true, timeoutMs: 400 }).then(
      (r) => ((settled = true), r),
    );
    await vi.advanceTimersByTimeAsync(399);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBe(true);
    await expect(done).resolves.toMatchObject({
      verdict: "announced-but-unusable",
      announced: true,
      confirmed: false,
      detail: "accepted the request and never settled within 400ms",
    });
  });

  it("a state that never changes is reported with the number of reads", async () => {
    const done = measureCapability({ announce: () => true, confirm: () => false, timeoutMs: 100, pollMs: 50 });
    await vi.advanceTimersByTimeAsync(200);
    await expect(done).resolves.toMatchObject({
      verdict: "announced-but-unusable",
      detail: "announced, but the state never changed within 100ms (3 reads)",
    });
  });

  it("tells refusals from failures after announcing", async () => {
    await expect(
      measureCapability({
        announce: () => {
          throw new TypeError("nope");
        },
        confirm: () => true,
      }),
    ).resolves.toMatchObject({ verdict: "unsupported", announced: false, detail: "refused at the request: TypeError: nope" });
    await expect(
      measureCapability({
        announce: () => 1,
        confirm: () => {
          throw new Error("gone");
        },
      }),
    ).resolves.toMatchObject({ verdict: "announced-but-unusable", detail: "announced, then failed when used: gone" });
  });

  it.each([
    [new Error("x"), "x"],
    [new RangeError(""), "RangeError: no message"],
    ["plain", "plain"],
    [undefined, "undefined"],
    [null, "null"],
    [{ code: 4 }, '{"code":4}'],
  ])("describes %s as %j", (err, text) => {
    expect(describeError(err)).toBe(text);
  });
});

describe("playback and the mini window", () => {
  let fake: FakeIpc;
  beforeEach(() => {
    fake = installFakeIpc(globalThis);
  });
  afterEach(() => {
    delete globalThis.__ORVANE_IPC__;
  });

  it("a surface is never asked to yield to itself", async () => {
    const main = playbackClient("main");
    const asked = vi.fn();
    const granted = vi.fn();
    const stopYield = main.onYieldRequest(asked);
    const stopGranted = main.onGranted(granted);
    await Promise.resolve();
    fake.emit("playback:yield", { to: "main", generation: 1 });
    fake.emit("playback:yield", { to: "pip", generation: 2 });
    fake.emit("playback:granted", { surface: "main" });
    expect(asked.mock.calls).toEqual([[{ to: "pip", generation: 2 }]]);
    expect(granted).toHaveBeenCalledWith();
    stopYield();
    stopGranted();
  });

  it("opening the mini window is usable only once the mini window owns playback", async () => {
    const handoff: Handoff = { v: 1, source: { kind: "hls" }, snapshot: { t: 12 }, timeIsKnown: true };
    let owner = "main";
    fake.handle("pip_open", () => {
      owner = "pip";
      return null;
    });
    fake.handle("playback_owner", () => owner);
    await expect(openPipWindow(handoff)).resolves.toBe("usable");
    expect(fake.calls[0]).toEqual({ cmd: "pip_open", args: { snapshot: handoff } });

    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    fake.fail("pip_open", "window creation failed");
    await expect(openPipWindow(handoff)).resolves.toBe("unsupported");
    expect(warn).toHaveBeenCalledWith("[pip] unsupported: refused at the request: window creation failed");
    warn.mockRestore();
  });
});

describe("refractViaGateway", () => {
  const reply = (status: number, body: unknown) =>
    vi.fn(async () => new Response(typeof body === "string" ? body : JSON.stringify(body), { status }));
  const options = (fetchImpl: unknown, extra: Partial<RefractOptions> = {}): RefractOptions => ({
    gatewayUrl: "https://gw.test///",
    signHeaders: async () => ({ "x-gateway-sig": "s" }),
    language: "es",
    fetchImpl: fetchImpl as typeof fetch,
    ...extra,
  });
  const page = { kivo_type: "kivo:recipe", derived: { by: "gateway" } };

  it.each([
    [200, { ok: true, object: page, cached: true }, { status: "hit", object: page }],
    [200, { ok: true, object: page }, { status: "derived", object: page }],
    [200, { ok: true, object: { kivo_type: "kivo:web_page", derived: { by: "gateway" } } }, { status: "floor", object: null }],
    [200, { ok: true, object: { derived: { by: "client" } } }, { status: "unreachable", object: null, detail: "answer is not a gateway derivation" }],
    [200, { ok: false, reason: "blocked", detail: "paywall" }, { status: "refused", object: null, detail: "blocked: paywall" }],
    [200, "not json", { status: "unreachable", object: null, detail: "unreadable answer" }],
    [200, { object: page }, { status: "unreachable", object: null, detail: "unreadable answer" }],
    [503, { ok: true }, { status: "unreachable", object: null, detail: "HTTP 503" }],
  ])("HTTP %i with %j gives %j", async (status, body, expected) => {
    const fetchImpl = reply(status, body);
    await expect(refractViaGateway("https://site.test/a", options(fetchImpl))).resolves.toEqual(expected);
    const [url, init] = fetchImpl.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("https://gw.test/v1/quarn/refract");
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({ "Content-Type": "application/json", "x-gateway-sig": "s" });
    expect(JSON.parse(String(init.body))).toEqual({ url: "https://site.test/a", language: "es" });
  });

  it("keeps pages that may not be shared on the machine", async () => {
    const fetchImpl = reply(200, {});
    for (const shareable of [async () => false, async () => Promise.reject(new Error("x"))]) {
      await expect(refractViaGateway("file:///x", options(fetchImpl, { shareable }))).resolves.toEqual({
        status: "kept_local",
        object: null,
      });
    }
    expect(fetchImpl).not.toHaveBeenCalled();
  });

  it("a network failure is unreachable with its message", async () => {
    const fetchImpl = vi.fn(async () => {
      throw new TypeError("Failed to fetch");
    });
    await expect(refractViaGateway("https://a.test", options(fetchImpl))).resolves.toEqual({
      status: "unreachable",
      object: null,
      detail: "Failed to fetch",
    });
  });
});
