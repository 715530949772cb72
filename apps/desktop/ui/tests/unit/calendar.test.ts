import { describe, expect, it } from "vitest";
import { eventsOf, eventsOn, monthGrid, shiftDay } from "../../src/kivo/calendar";
import { clockDuration, videoId } from "../../src/kivo/video";

describe("calendar arithmetic", () => {
  it("the month grid is six weeks from the Sunday of the week holding the 1st", () => {
    const grid = monthGrid(2026, 4); // May 2026 starts on a Friday
    expect(grid).toHaveLength(42);
    expect([grid[0]!.getMonth(), grid[0]!.getDate(), grid[0]!.getDay()]).toEqual([3, 26, 0]);
    expect([grid[5]!.getMonth(), grid[5]!.getDate()]).toEqual([4, 1]);
    expect([grid[41]!.getMonth(), grid[41]!.getDate()]).toEqual([5, 6]);
  });

  it("reads start times in seconds or milliseconds, sorted, and finds a day's events", () => {
    const nine = new Date(2026, 4, 4, 9, 0).getTime();
    const events = eventsOf([{ id: "b", title: "B", start_ts: nine + 3600_000 }, { id: "a", title: "A", start_ts: nine / 1000 }, { title: "no time" }]);
    expect(events.map((e) => e.id)).toEqual(["a", "b"]);
    expect(eventsOn(events, new Date(2026, 4, 4)).map((e) => e.title)).toEqual(["A", "B"]);
    expect(eventsOn(events, new Date(2026, 4, 5))).toEqual([]);
  });

  it("a day's neighbours are a day apart, across the end of a month", () => {
    const d = shiftDay(new Date(2026, 4, 31, 15), 1);
    expect([d.getMonth(), d.getDate(), d.getHours()]).toEqual([5, 1, 0]);
    const back = shiftDay(new Date(2026, 5, 1), -1);
    expect([back.getMonth(), back.getDate()]).toEqual([4, 31]);
  });
});

describe("video entries", () => {
  it.each([
    [{ youtube_url: "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=3" }, "dQw4w9WgXcQ"],
    [{ youtube_url: "https://youtu.be/dQw4w9WgXcQ" }, "dQw4w9WgXcQ"],
    [{ youtube_url: "https://www.youtube.com/embed/dQw4w9WgXcQ?rel=0" }, "dQw4w9WgXcQ"],
    [{ youtube_url: "https://www.youtube.com/watch?v=short" }, undefined],
    [{ id: "vidora:video:abc_DEF-123" }, "abc_DEF-123"],
    [{ id: "vidora:video:abc_DEF-1234" }, undefined],
    [{ id: 42 }, undefined],
  ])("%j plays %s", (d, id) => expect(videoId(d)).toBe(id));

  it.each([
    [59, "0:59"],
    [245, "4:05"],
    [3723, "1:02:03"],
  ])("%d seconds read %s", (s, shown) => expect(clockDuration(s)).toBe(shown));
});
