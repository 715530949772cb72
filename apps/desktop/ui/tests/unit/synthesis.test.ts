import { describe, expect, it } from "vitest";
import { parseInline, parseRichText, safeHref } from "../../src/shared/rich-text";
import { readCompletionStream } from "../../src/synthesis/action";
import { chartCsv, chartMarkdown } from "../../src/synthesis/chart-tools";
import { findChart, findTable, gridStep, shortValue } from "../../src/synthesis/detect";

const spec = (type: string) => JSON.stringify({ type, labels: ["a", "b"], datasets: [{ label: "s", data: [1, 2] }] });

describe("charts in an answer", () => {
  it("take the line before as title and the first long line after as insight", () => {
    const found = findChart(`Intro\nSales by month\n\`\`\`json\n${spec("bar")}\n\`\`\`\nok\nSales doubled in b compared with a.`);
    expect(found).toMatchObject({ title: "Sales by month", insight: "Sales doubled in b compared with a.", spec: { type: "bar", labels: ["a", "b"] } });
  });

  it.each([
    ["a radar chart", spec("radar"), false],
    ["braces inside strings", `{"note": "a } brace", "x": 1} ${spec("pie")}`, true],
    ["no labels", '{"type": "bar", "datasets": []}', false],
    ["broken JSON then a chart", `{"type": "line", oops} ${spec("line")}`, true],
  ])("%s", (_, text, isChart) => {
    expect(findChart(text) !== null).toBe(isChart);
  });

  it.each([
    [4, 1],
    [12, 2],
    [30, 5],
    [40, 10],
    [5000, 1000],
  ])("a largest value of %d gives grid steps of %d", (max, step) => expect(gridStep(max)).toBe(step));

  it.each([
    [2_500_000, "2.5M"],
    [1500, "1.5k"],
    [42, "42"],
    [3.14159, "3.14"],
    [12.345, "12.3"],
  ])("%d is shown as %s", (n, text) => expect(shortValue(n)).toBe(text));
});

describe("comparison tables", () => {
  const table = "Intro **text**\n| Name | Price |\n|---|:-:|\n| A | 1 |\n| B \\| C | 2 |\n\nA is **cheaper**.";
  it("find header, rows with escaped bars, introduction and verdict", () => {
    expect(findTable(table, false)).toEqual({
      intro: "Intro text",
      headers: ["Name", "Price"],
      rows: [
        ["A", "1"],
        ["B | C", "2"],
      ],
      verdict: "A is cheaper.",
    });
  });

  it("leave out a streaming last row that is not complete yet", () => {
    expect(findTable("| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |\n| 4 | 5", true)!.rows).toEqual([["1", "2", "3"]]);
    expect(findTable("| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |\n| 4 | 5", false)!.rows).toHaveLength(2);
  });
});

describe("the small text renderer", () => {
  it("keeps markup in an answer as text and only web addresses as links", () => {
    const blocks = parseRichText('<img src=x onerror="alert(1)">\n\n[click](javascript:alert(1)) and [ok](https://a.test/x)\n- **bold** `code` *it*\n1. one');
    expect(blocks[0]).toEqual({ kind: "paragraph", inlines: [{ kind: "text", text: '<img src=x onerror="alert(1)">' }] });
    const links = blocks[1]!.kind === "paragraph" ? blocks[1]!.inlines.filter((i) => i.kind === "link") : [];
    expect(links.map((l) => (l.kind === "link" ? safeHref(l.href) : null))).toEqual([null, "https://a.test/x"]);
    expect(blocks[2]).toEqual({
      kind: "item",
      ordered: false,
      inlines: [
        { kind: "bold", text: "bold" },
        { kind: "text", text: " " },
        { kind: "code", text: "code" },
        { kind: "text", text: " " },
        { kind: "italic", text: "it" },
      ],
    });
    expect(blocks[3]).toMatchObject({ kind: "item", ordered: true });
  });

  it("treats a fenced block as code up to the closing fence", () => {
    expect(parseRichText("```js\nlet a = '<b>';\n```\n# Title")).toEqual([
      { kind: "code", text: "let a = '<b>';" },
      { kind: "heading", level: 1, inlines: [{ kind: "text", text: "Title" }] },
    ]);
  });

  it("reads a pipe table with escaped pipes and marks, and leaves a lone pipe line a paragraph", () => {
    const text = (t: string) => [{ kind: "text", text: t }];
    expect(parseRichText("| # | Step |\n|---|:---:|\n| 1 | a \\| b `c` |\n| 2 | \\#x |\nafter\n\n| not | a table |")).toEqual([
      { kind: "table", header: [text("#"), text("Step")], rows: [
        [text("1"), [{ kind: "text", text: "a | b " }, { kind: "code", text: "c" }]],
        [text("2"), text("#x")],
      ] },
      { kind: "paragraph", inlines: text("after") },
      { kind: "paragraph", inlines: text("| not | a table |") },
    ]);
  });

  it("marks emphasis with underscores only when asked, and never inside a word", () => {
    const cases: [string, unknown[]][] = [
      ["_n/a: not measured; —: not observed._", [{ kind: "italic", text: "n/a: not measured; —: not observed." }]],
      ["see _this_, then", [{ kind: "text", text: "see " }, { kind: "italic", text: "this" }, { kind: "text", text: ", then" }]],
      ["test_run_get and snake_case", [{ kind: "text", text: "test_run_get and snake_case" }]],
      ["_ spaced _", [{ kind: "text", text: "_ spaced _" }]],
      ["\\_kept\\_", [{ kind: "text", text: "_kept_" }]],
    ];
    for (const [source, inlines] of cases) {
      expect(parseInline(source, { underscores: true }), source).toEqual(inlines);
    }
    expect(parseInline("_plain_")).toEqual([{ kind: "text", text: "_plain_" }]);
    expect(parseRichText("| a |\n|---|\n| _b_ |", { underscores: true })[0]).toMatchObject({ rows: [[[{ kind: "italic", text: "b" }]]] });
  });
});

describe("the action stream", () => {
  it("appends delta or message content, across chunk borders, and skips what it cannot read", async () => {
    const wire = [
      'data: {"choices":[{"delta":{"content":"Hel"}}]}\n\n',
      'data: {"choices":[{"delta":{"con',
      'tent":"lo"}}]}\n\ndata: not json\n\n',
      'data: {"choices":[{"message":{"content":" world"}}]}\n\ndata: [DONE]\n\n',
    ];
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        for (const w of wire) c.enqueue(new TextEncoder().encode(w));
        c.close();
      },
    });
    let text = "";
    await readCompletionStream(body, (piece) => (text += piece));
    expect(text).toBe("Hello world");
  });
});

describe("chart exports", () => {
  const spec = { type: "bar" as const, labels: ["a", "b, c"], datasets: [{ label: "One", data: [1, 2] }, { label: "Two", data: [3] }] };
  it("write CSV with a label column and empty cells where a series has no value", () => {
    expect(chartCsv(spec, "Label")).toBe('Label,One,Two\na,1,3\n"b, c",2,');
  });
  it("keep a changed chart as text that is found again", () => {
    const text = chartMarkdown({ spec, title: "T", insight: "An insight about it." });
    expect(findChart(text)).toEqual({ spec, title: "T", insight: "An insight about it." });
  });
});
