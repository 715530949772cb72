// The kept-secrets store over the fake core: what the window's keyring line shows for each state, the
// answers and events that set it, the order between them, and the user's Unlock.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as kept from "../../src/panels/kept-secrets";
import { installFakeIpc, type FakeIpc } from "../../src/runtime/fake-ipc";

let fake: FakeIpc;
beforeEach(() => {
  fake = installFakeIpc(globalThis);
});
afterEach(() => {
  kept.resetKeptSecrets();
  delete globalThis.__ORVANE_IPC__;
  vi.restoreAllMocks();
});

/** A reply that the test settles when it likes. */
function held() {
  let settle!: (value: unknown) => void;
  const reply = new Promise((ok) => (settle = ok));
  return { reply, settle };
}
const count = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).length;

describe("the keyring line's state", () => {
  it.each([
    // What the core says, and what the line shows for it, by event and by answer alike.
    [{ state: "known" }, "known", undefined],
    [{ state: "reading" }, "reading", undefined],
    [{ state: "locked" }, "locked", "locked"],
    [{ state: "unreadable" }, "unreadable", "unreadable"],
  ] as const)("%j: state %s, line %s", async (payload, state, notice) => {
    kept.applyKeptSecrets(payload);
    expect([kept.keptSecretsState(), kept.keyringNotice()]).toEqual([state, notice]);
    kept.resetKeptSecrets();
    fake.handle("kept_secrets_status", payload);
    await kept.readKeptSecrets();
    expect([kept.keptSecretsState(), kept.keyringNotice()]).toEqual([state, notice]);
  });

  it("says once that the keyring that held the entry is gone, until the user dismisses it", () => {
    kept.applyKeptSecrets({ state: "known", notice: "keyring_gone" });
    expect([kept.keptSecretsState(), kept.keyringGone()]).toEqual(["known", true]);
    kept.applyKeptSecrets({ state: "known" });
    expect(kept.keyringGone()).toBe(true);
    kept.dismissKeyringGone();
    expect(kept.keyringGone()).toBe(false);
    kept.applyKeptSecrets({ state: "known", notice: "something else" });
    expect(kept.keyringGone()).toBe(false);
  });

  it("hears the notice in the state's answer when it was said before the window listened", async () => {
    fake.handle("kept_secrets_status", { state: "known", notice: "keyring_gone" });
    await kept.readKeptSecrets();
    expect([kept.keptSecretsState(), kept.keyringGone()]).toEqual(["known", true]);
  });

  it("keeps what it had on a payload or answer it cannot read, and shows nothing before the core said", async () => {
    expect(kept.keyringNotice()).toBeUndefined();
    kept.applyKeptSecrets({ state: "locked" });
    for (const payload of [null, {}, { state: "open" }, { state: 3 }, "locked"]) kept.applyKeptSecrets(payload);
    expect(kept.keptSecretsState()).toBe("locked");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    fake.handle("kept_secrets_status", { state: "maybe" });
    await kept.readKeptSecrets();
    expect(kept.keptSecretsState()).toBe("locked");
    expect(warn).toHaveBeenCalledTimes(1);
    // A core without the command has nothing kept to wait for, and says nothing about it.
    kept.resetKeptSecrets();
    fake.reset();
    await kept.readKeptSecrets();
    expect(kept.keyringNotice()).toBeUndefined();
    expect(warn).toHaveBeenCalledTimes(1);
  });

  it("takes an answer only when no event came while it was asked for", async () => {
    const first = held();
    fake.handle("kept_secrets_status", () => first.reply);
    const reading = kept.readKeptSecrets();
    kept.applyKeptSecrets({ state: "known" });
    first.settle({ state: "reading" });
    await reading;
    expect(kept.keptSecretsState()).toBe("known");
    // With no event in between, the answer is the newest word.
    fake.handle("kept_secrets_status", { state: "locked" });
    await kept.readKeptSecrets();
    expect(kept.keptSecretsState()).toBe("locked");
  });

  it("starts by listening, then reads the state, and follows the events", async () => {
    fake.handle("kept_secrets_status", { state: "locked" });
    const stop = kept.startKeptSecretsBridge();
    try {
      await vi.waitFor(() => expect(kept.keyringNotice()).toBe("locked"));
      expect(fake.listenerCount("devmcp:kept-secrets")).toBe(1);
      fake.emit("devmcp:kept-secrets", { state: "known" });
      expect(kept.keyringNotice()).toBeUndefined();
    } finally {
      stop();
    }
    expect(fake.listenerCount("devmcp:kept-secrets")).toBe(0);
  });
});

describe("Unlock", () => {
  it("asks the keyring once while the user answers its dialog, and the line goes on 'known'", async () => {
    kept.applyKeptSecrets({ state: "locked" });
    const answer = held();
    fake.handle("kept_secrets_unlock", () => answer.reply);
    const press = kept.unlockKeptSecrets();
    expect(kept.keptSecretsUnlocking()).toBe(true);
    // A second press while the dialog is open asks nothing more.
    await kept.unlockKeptSecrets();
    expect(count("kept_secrets_unlock")).toBe(1);
    expect(fake.calls.find((c) => c.cmd === "kept_secrets_unlock")?.args).toEqual({});
    answer.settle({ state: "known" });
    await press;
    expect([kept.keptSecretsUnlocking(), kept.keyringNotice()]).toEqual([false, undefined]);
  });

  it.each([
    // A Cancel again, a keyring that still does not answer, and a call that failed: the line stays.
    ["locked", { state: "locked" }, "locked"],
    ["unreadable", { state: "unreadable" }, "unreadable"],
    ["unreadable", { error: "keyring_unreadable" }, "unreadable"],
  ] as const)("from %s, answered %j, leaves the line at %s and the button usable", async (from, reply, notice) => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    kept.applyKeptSecrets({ state: from });
    if ("state" in reply) fake.handle("kept_secrets_unlock", reply);
    else fake.fail("kept_secrets_unlock", reply);
    await kept.unlockKeptSecrets();
    expect([kept.keptSecretsUnlocking(), kept.keyringNotice()]).toEqual([false, notice]);
    await kept.unlockKeptSecrets();
    expect(count("kept_secrets_unlock")).toBe(2);
  });
});
