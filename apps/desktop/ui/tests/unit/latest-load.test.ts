// The Tests panel's loads: the newest request's answer is the one kept, whatever order answers come in.
import { describe, expect, it } from "vitest";
import { createLatestLoad } from "../../src/recorded-tests/latest-load";

/** A load whose answers the test hands out, one request at a time. */
function controlled() {
  const pending = new Map<string, (answer: string) => void>();
  const load = createLatestLoad<{ name: string }, string>(
    (request, previous) => new Promise((resolve) => pending.set(request.name, (answer) => resolve(`${previous}>${answer}`))),
    "none",
  );
  return { load, answer: (name: string, text: string) => pending.get(name)!(text) };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("a latest load", () => {
  it("keeps the newest request's answer and drops an older one that comes after it", async () => {
    const { load, answer } = controlled();
    const first = { name: "first" };
    const second = { name: "second" };
    const settledFirst = load.start(first);
    const settledSecond = load.start(second);
    expect([load.isCurrent(first), load.isCurrent(second)]).toEqual([false, true]);
    setTimeout(() => answer("second", "B"), 5);
    await settledSecond;
    // Settled means applied: the caller reads the answer at once.
    expect(load.value()).toBe("none>B");
    answer("first", "A");
    await settledFirst;
    await flush();
    expect(load.value()).toBe("none>B");
    // The next request answers from the value it replaces.
    const third = load.start({ name: "third" });
    answer("third", "C");
    await third;
    expect(load.value()).toBe("none>B>C");
  });

  it("applies nothing a stopped request answers, and settles its caller", async () => {
    const { load, answer } = controlled();
    const settled = load.start({ name: "gone" });
    load.stop();
    await settled;
    expect(load.request()).toBeUndefined();
    answer("gone", "late");
    await flush();
    expect(load.value()).toBe("none");
    load.set("cleared");
    expect(load.value()).toBe("cleared");
  });
});
