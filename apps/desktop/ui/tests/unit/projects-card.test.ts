// The projects card's reading of orvane_config_get and which credential fields it lets the user set.
import { describe, expect, it } from "vitest";
import { editTarget, fieldNote, readConfigView, type ProjectField } from "../../src/devmode/projects";

const view = (ignored: boolean, exists = true) =>
  readConfigView({
    projectRoot: "/home/me/src/app",
    hasConfig: true,
    envs: [{ name: "local", baseUrl: "http://127.0.0.1:4555/", origin: "http://127.0.0.1:4555", protected: false }],
    defaultEnv: "local",
    credentials: [{ name: "demo", username: "demo@shop.test", ready: false, fields: [] }],
    secretsLocal: { exists, ignored },
    warnings: [],
  });

describe("the projects card", () => {
  it("offers an editor for keychain fields, and for local ones only while git ignores the file", () => {
    const cases: [ProjectField, boolean, "keychain" | "local" | null, "env" | "local_not_ignored" | null][] = [
      [{ field: "password", source: "keychain", reference: "demo-pw", set: false }, false, "keychain", null],
      [{ field: "password", source: "keychain", reference: "demo-pw", set: true }, true, "keychain", null],
      [{ field: "otpSecret", source: "local", reference: "demo-otp", set: false }, true, "local", null],
      [{ field: "otpSecret", source: "local", reference: "demo-otp", set: false }, false, null, "local_not_ignored"],
      [{ field: "token", source: "env", reference: "ORVANE_TEST_TOKEN", set: false }, true, null, "env"],
      [{ field: "team", source: "plain", set: true }, true, null, null],
    ];
    for (const [field, ignored, target, note] of cases) {
      expect([field.field, ignored, editTarget(field, view(ignored))]).toEqual([field.field, ignored, target]);
      expect(fieldNote(field, view(ignored))).toBe(note);
    }
    // A file not made yet has no ignore answer: the editor is offered, and the save's git guard decides.
    const local: ProjectField = { field: "otpSecret", source: "local", reference: "demo-otp", set: false };
    expect(editTarget(local, view(false, false))).toBe("local");
    expect(fieldNote(local, view(false, false))).toBe(null);
  });

  it("reads a partial or odd answer as empty instead of failing", () => {
    expect(readConfigView(null)).toEqual({
      projectRoot: "", project: undefined, hasConfig: false, error: undefined, envs: [], defaultEnv: "",
      credentials: [], secretsLocal: { exists: false, ignored: false }, warnings: [],
    });
    const odd = readConfigView({ envs: [null, { name: "a", baseUrl: "https://a.test/" }], credentials: [{ name: "x", ready: true }],
      warnings: ["w", 5], secretsLocal: { ignored: "yes" } });
    expect(odd.envs.map((e) => e.name)).toEqual(["a"]);
    expect(odd.credentials[0].fields).toEqual([]);
    expect(odd.warnings).toEqual(["w"]);
    expect(odd.secretsLocal.ignored).toBe(false);
  });
});
