import { describe, expect, it } from "vitest";
import { clearFailure, fail, failure, markReachable, setStatus, status, statusText } from "../../src/agent/status";
import { stepStates, trimDetail } from "../../src/canvas/status-card";

describe("agent status", () => {
  it("shows the query, cut to 30 characters, while thinking, and clears an old failure", () => {
    fail("earlier");
    setStatus("thinking", { query: "what is on at the cinema near me tonight" });
    expect(failure()).toBeNull();
    expect(statusText()).toEqual({ key: "status.thinking", params: { query: "what is on at the cinema near ..." } });
    setStatus("thinking", { query: "short" });
    expect(statusText().params).toEqual({ query: "short" });
  });

  it("names at most three domains while discovering", () => {
    setStatus("discovering", { domains: ["a.test", "b.test", "c.test", "d.test"] });
    expect(statusText()).toEqual({ key: "status.discovering_domains", params: { domains: "a.test, b.test, c.test" } });
    setStatus("discovering");
    expect(statusText()).toEqual({ key: "status.discovering" });
  });

  it("a failure returns to idle and keeps its detail until cleared", () => {
    setStatus("fetching");
    fail("timeout");
    expect(status()).toBe("idle");
    expect(failure()).toMatchObject({ detail: "timeout" });
    clearFailure();
    expect(failure()).toBeNull();
  });

  it("after a turn that reached no service the idle line says so through later turns, until one answers", () => {
    fail("no service", true);
    expect(statusText()).toEqual({ key: "status.unreachable" });
    setStatus("thinking", { query: "again" });
    setStatus("idle");
    expect(statusText()).toEqual({ key: "status.unreachable" });
    markReachable();
    expect(statusText()).toEqual({ key: "status.idle" });
    fail("a service refused", false);
    expect(statusText()).toEqual({ key: "status.idle" });
  });

  it.each([
    ["Upstream down...", "Upstream down"],
    ["Busy …  ", "Busy"],
    ["v1.2", "v1.2"],
  ])("the card trims %j to %j", (detail, shown) => {
    expect(trimDetail(detail)).toBe(shown);
  });
});

describe("status card steps", () => {
  it.each([
    ["thinking", ["active", "pending", "pending"]],
    ["discovering", ["done", "active", "pending"]],
    ["fetching", ["done", "active", "pending"]],
    ["streaming", ["done", "done", "active"]],
    ["idle", ["done", "done", "done"]],
  ] as const)("while %s the steps are %j", (s, states) => {
    expect(stepStates(s)).toEqual(states);
  });
});
