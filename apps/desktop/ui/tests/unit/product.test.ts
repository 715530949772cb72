import { afterEach, describe, expect, it } from "vitest";
import { assetAddress, heroSubtitle, inlineSpans, looksLikeCommand, readMarkup, stripArrows } from "../../src/kivo/product";
import {
  classifyFetchFailure,
  parseReleaseManifest,
  readReleaseManifest,
  ReleaseManifestError,
  setReleaseManifestFetcher,
} from "../../src/kivo/release-manifest";

describe("product page fields", () => {
  it("reads hints, subtitles, labels and asset addresses", () => {
    for (const [hint, command] of [
      ["xattr -cr /Applications/Orvane.app", true], ["sudo dpkg -i orvane.deb", true], ["./Orvane.AppImage", true],
      ["  chmod +x orvane", true], ["bash", true], ["Open it twice", false], ["opening the file", false], ["shell out", false],
    ] as const) expect(looksLikeCommand(hint), hint).toBe(command);
    expect(heroSubtitle("Orvane: the browser that reads", "Orvane")).toBe("the browser that reads");
    expect(heroSubtitle("Orvane — reads for you", "Orvane")).toBe("reads for you");
    expect(heroSubtitle("Orvanes everywhere", "Orvane")).toBe("Orvanes everywhere");
    expect(stripArrows("Read the docs →")).toBe("Read the docs");
    expect(stripArrows("More »")).toBe("More");
    expect(assetAddress("https://d.test/1.0//", "/a/b.deb")).toBe("https://d.test/1.0/a/b.deb");
  });

  it("reads a content section's small markup", () => {
    expect(readMarkup("One line\nand its rest\n\n- a `b`\n* **c**\nafter")).toEqual([
      { kind: "paragraph", text: "One line and its rest" },
      { kind: "list", items: ["a `b`", "**c**"] },
      { kind: "paragraph", text: "after" },
    ]);
    expect(inlineSpans("run `orvane` **now** or `not")).toEqual([
      { kind: "text", text: "run " }, { kind: "code", text: "orvane" }, { kind: "text", text: " " },
      { kind: "strong", text: "now" }, { kind: "text", text: " or `not" },
    ]);
  });
});

describe("release manifests", () => {
  afterEach(() => setReleaseManifestFetcher(null));

  it("accept a manifest with a version and a base, and say what is wrong with any other", () => {
    expect(parseReleaseManifest('{"version":"1.2","base_url":"https://d.test","assets":{"a":"x.deb","b":" ","c":3},"date":"2026-01-02"}')).toEqual({
      version: "1.2", base_url: "https://d.test", assets: { a: "x.deb" }, date: "2026-01-02",
    });
    for (const [body, message] of [
      ["[]", "release manifest is not an object"],
      ['{"base_url":"x"}', "release manifest has no version"],
      ['{"version":"1"}', "release manifest has no base_url"],
      ['{"version":', undefined],
    ] as const) {
      let error: unknown;
      try {
        parseReleaseManifest(body);
      } catch (err) {
        error = err;
      }
      expect(error, body).toBeInstanceOf(ReleaseManifestError);
      expect((error as ReleaseManifestError).reason).toBe("malformed");
      if (message) expect((error as Error).message).toBe(message);
    }
  });

  it("classify a replaceable fetcher's failures by the core's code, never by their words", () => {
    for (const [failure, reason] of [
      [{ error: "http_status", message: "HTTP 404 Not Found" }, "http"],
      [{ error: "timed_out", message: "Fetch failed: Operation timed out" }, "timeout"],
      [{ error: "not_utf8", message: "Invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 3" }, "malformed"],
      [{ error: "unresolved", message: "Fetch failed: could not resolve host d.test" }, "network"],
      // Words alone say nothing: a sentence without a code is the network's.
      ["HTTP 404 Not Found", "network"],
      ["request timed out", "network"],
      [{ error: "constructor", message: "odd" }, "network"],
    ] as const) expect(classifyFetchFailure(failure), JSON.stringify(failure)).toBe(reason);
  });

  it("keep the core's sentence as the message of a failed read", async () => {
    setReleaseManifestFetcher(async () => {
      throw { error: "timed_out", message: "Fetch failed: Operation timed out after 8000 milliseconds" };
    });
    await expect(readReleaseManifest("slow")).rejects.toMatchObject({
      reason: "timeout",
      message: "Fetch failed: Operation timed out after 8000 milliseconds",
    });
  });

  it("cache per address until forced, and forget a failed read", async () => {
    const asked: string[] = [];
    let fail = true;
    setReleaseManifestFetcher(async (url) => {
      asked.push(url);
      if (fail) throw { error: "http_status", message: "HTTP 500 Internal Server Error" };
      return { version: "2.0", base_url: "https://d.test" };
    });
    await expect(readReleaseManifest("u1")).rejects.toMatchObject({ reason: "http" });
    fail = false;
    expect((await readReleaseManifest("u1")).version).toBe("2.0");
    await readReleaseManifest("u1");
    await readReleaseManifest("u1", { force: true });
    expect(asked).toEqual(["u1", "u1", "u1"]);
  });
});
