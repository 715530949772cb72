import { describe, expect, it } from "vitest";
import { authExplanation, isMissingCommand, normaliseCatalog, readinessOf } from "../../src/settings/catalog";

describe("the KIVO catalog of the Services tab", () => {
  it("reads both commands' answers", () => {
    const entry = { id: "a", name: "A", base_url: "https://a.example", needs_auth: false, endpoints: [{ supports_search: true }] };
    expect(normaliseCatalog({ services: [entry], reached: true }, "kivo_services")).toMatchObject({ reached: true, services: [{ id: "a", baseUrl: "https://a.example", needsAuth: false }] });
    expect(normaliseCatalog([entry], "kivo_list_services").reached).toBeNull();
    expect(normaliseCatalog({ items: [] }, "kivo_services").services).toEqual([]);
  });

  it("takes each field from its other spellings: first non-blank text, numbers as text, seconds as ms", () => {
    const c = normaliseCatalog({ services: [
      { serviceId: " svc ", displayName: "", label: " Svc ", url: "https://svc.example", requiresAuth: false, authType: "token", demoOnly: false,
        endpointCount: "12", endpoints: [{ route: "/r", verb: "post", desc: "Rides" }, { endpoint: "/e", summary: "E" }, { method: "GET" }] },
      { id: "plain", origin: "https://plain.example", source: "somewhere" },
    ], discoveredAt: 1766000000 }, "kivo_services");
    expect(c.services[0]).toMatchObject({ id: "svc", name: "Svc", baseUrl: "https://svc.example", needsAuth: false, authKind: "token", demoOnly: false, endpointCount: 12,
      endpoints: [{ path: "/r", method: "POST", description: "Rides" }, { path: "/e", method: "GET", description: "E" }] });
    expect(c.services[1]).toMatchObject({ name: "plain", baseUrl: "https://plain.example", source: "unknown", needsAuth: null, demoOnly: null, endpointCount: 0 });
    expect(c).toMatchObject({ discoveredAt: 1766000000000, origin: "kivo_services" });
    expect(normaliseCatalog({ services: [], discovered_at: 0 }, "x").discoveredAt).toBeNull();
    expect(normaliseCatalog({ services: [], discovered_at: "1766000000123" }, "x").discoveredAt).toBe(1766000000123);
  });

  it.each([
    ["a text", "nope", /neither a list nor an object/],
    ["an entry that is no object", [1], /entry 0 is not an object/],
    ["an entry without an id", [{ name: "x" }], /entry 0 has no id/],
    ["a duplicate id", [{ id: "a" }, { id: "a" }], /must be unique/],
  ])("refuses %s, naming the command", (_, answer, error) => {
    expect(() => normaliseCatalog(answer, "kivo_services")).toThrow(error);
    expect(() => normaliseCatalog(answer, "kivo_services")).toThrow(/kivo_services/);
  });

  it.each([
    [{ needsAuth: true, demoOnly: true }, "needs-session"],
    [{ needsAuth: false, demoOnly: true }, "demo"],
    [{ needsAuth: null, demoOnly: false }, "unknown"],
    [{ needsAuth: false, demoOnly: false }, "ready"],
  ])("%j is %s", (s, readiness) => expect(readinessOf(s as never)).toBe(readiness));

  it.each([
    ["", "connectors.kivo.auth.unnamed"],
    [" None ", "connectors.kivo.auth.declared_none"],
    ["WebAuthn", "connectors.kivo.auth.passkey"],
    ["oauth2", "connectors.kivo.auth.oauth"],
    ["Bearer token", "connectors.kivo.auth.api_key"],
    ["magic link", "connectors.kivo.auth.unknown_kind"],
  ])("auth kind %j explains itself with %s", (kind, key) => expect(authExplanation(kind).key).toBe(key));

  it("tells a missing command from another failure", () => {
    expect(isMissingCommand("Command kivo_services not found")).toBe(true);
    expect(isMissingCommand(new Error("Command kivo_services not allowed by ACL"))).toBe(true);
    expect(isMissingCommand("discovery timed out")).toBe(false);
  });
});
