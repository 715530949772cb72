// The small text renderer for answers written by a model: paragraphs, headings, lists, code blocks
// and inline bold, italic, code and links. It parses into plain nodes and builds DOM from text
// only, so nothing in an answer can become markup; links keep only http and https targets.

/** Markdown that the program wrote itself (a run's summary) also marks emphasis with underscores. */
export interface RichTextOptions {
  underscores?: boolean;
}

export type Inline =
  | { kind: "text"; text: string }
  | { kind: "bold"; text: string }
  | { kind: "italic"; text: string }
  | { kind: "code"; text: string }
  | { kind: "link"; text: string; href: string };

export type Block =
  | { kind: "paragraph"; inlines: Inline[] }
  | { kind: "heading"; level: number; inlines: Inline[] }
  | { kind: "item"; ordered: boolean; inlines: Inline[] }
  | { kind: "code"; text: string }
  | { kind: "table"; header: Inline[][]; rows: Inline[][][] };

const FENCE = /^\s*```/;
const HEADING = /^ {0,3}(#{1,6}) (.*)$/;
const ITEM = /^\s*(?:([-*+])|(\d+)[.)]) (.*)$/;
const TABLE_ROW = /^\s*\|.*\|\s*$/;
const TABLE_RULE = /^\s*\|(\s*:?-+:?\s*\|)+\s*$/;

// The cells of a "| a | b |" line; an escaped "\|" stays in its cell.
function tableCells(line: string, options: RichTextOptions): Inline[][] {
  const inner = line.trim().slice(1, -1);
  const cells: string[] = [];
  let cell = "";
  for (let i = 0; i < inner.length; i++) {
    if (inner[i] === "\\" && i + 1 < inner.length) {
      cell += inner[i]! + inner[i + 1]!;
      i++;
    } else if (inner[i] === "|") {
      cells.push(cell);
      cell = "";
    } else cell += inner[i];
  }
  cells.push(cell);
  return cells.map((c) => parseInline(c.trim(), options));
}

// An underscore opens emphasis where no letter or digit comes before it, and closes it where none
// follows: snake_case names stay as they are.
const UNDERSCORED = /^_([^\s_](?:[^_]*[^\s_])?)_(?![\p{L}\p{N}])/u;
const WORD_CHAR = /[\p{L}\p{N}]/u;

export function parseInline(text: string, options: RichTextOptions = {}): Inline[] {
  const out: Inline[] = [];
  let plain = "";
  const flush = () => {
    if (plain) out.push({ kind: "text", text: plain });
    plain = "";
  };
  let i = 0;
  while (i < text.length) {
    const rest = text.slice(i);
    let m: RegExpExecArray | null;
    if ((m = /^\\([!-/:-@[-`{-~])/.exec(rest))) {
      // An escaped punctuation mark is the character itself.
      plain += m[1]!;
      i += m[0].length;
      continue;
    } else if ((m = /^\*\*(.+?)\*\*/.exec(rest))) {
      flush();
      out.push({ kind: "bold", text: m[1]! });
    } else if ((m = /^`([^`]+)`/.exec(rest))) {
      flush();
      out.push({ kind: "code", text: m[1]! });
    } else if ((m = /^\[([^\]]+)\]\(([^)\s]+)\)/.exec(rest))) {
      flush();
      out.push({ kind: "link", text: m[1]!, href: m[2]! });
    } else if ((m = /^\*([^\s*][^*]*)\*/.exec(rest))) {
      flush();
      out.push({ kind: "italic", text: m[1]! });
    } else if (options.underscores && (i === 0 || !WORD_CHAR.test(text[i - 1]!)) && (m = UNDERSCORED.exec(rest))) {
      flush();
      out.push({ kind: "italic", text: m[1]! });
    } else {
      plain += text[i];
      i += 1;
      continue;
    }
    i += m[0].length;
  }
  flush();
  return out;
}

export function parseRichText(source: string, options: RichTextOptions = {}): Block[] {
  const lines = source.replace(/\r\n?/g, "\n").split("\n");
  const blocks: Block[] = [];
  let paragraph: string[] = [];
  const endParagraph = () => {
    if (paragraph.length > 0) blocks.push({ kind: "paragraph", inlines: parseInline(paragraph.join(" "), options) });
    paragraph = [];
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    if (FENCE.test(line)) {
      endParagraph();
      const code: string[] = [];
      for (i++; i < lines.length && !FENCE.test(lines[i]!); i++) code.push(lines[i]!);
      blocks.push({ kind: "code", text: code.join("\n") });
      continue;
    }
    if (line.trim() === "") {
      endParagraph();
      continue;
    }
    let m: RegExpExecArray | null;
    if (TABLE_ROW.test(line) && TABLE_RULE.test(lines[i + 1] ?? "")) {
      endParagraph();
      const header = tableCells(line, options);
      const rows: Inline[][][] = [];
      for (i += 2; i < lines.length && TABLE_ROW.test(lines[i]!); i++) rows.push(tableCells(lines[i]!, options));
      i--;
      blocks.push({ kind: "table", header, rows });
    } else if ((m = HEADING.exec(line))) {
      endParagraph();
      blocks.push({ kind: "heading", level: m[1]!.length, inlines: parseInline(m[2]!, options) });
    } else if ((m = ITEM.exec(line))) {
      endParagraph();
      blocks.push({ kind: "item", ordered: m[2] !== undefined, inlines: parseInline(m[3]!, options) });
    } else paragraph.push(line.trim());
  }
  endParagraph();
  return blocks;
}

/** Only web addresses become links; anything else stays visible as text. */
export function safeHref(href: string): string | null {
  try {
    const url = new URL(href);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}

function inlineNodes(doc: Document, inlines: Inline[], onLink: (e: MouseEvent, a: HTMLAnchorElement) => void): Node[] {
  return inlines.map((part) => {
    switch (part.kind) {
      case "text":
        return doc.createTextNode(part.text);
      case "bold": {
        const el = doc.createElement("strong");
        el.textContent = part.text;
        return el;
      }
      case "italic": {
        const el = doc.createElement("em");
        el.textContent = part.text;
        return el;
      }
      case "code": {
        const el = doc.createElement("code");
        el.textContent = part.text;
        return el;
      }
      case "link": {
        const href = safeHref(part.href);
        if (!href) return doc.createTextNode(part.text);
        const el = doc.createElement("a");
        el.href = href;
        el.rel = "noopener noreferrer";
        el.textContent = part.text;
        el.addEventListener("click", (e) => onLink(e, el));
        return el;
      }
    }
  });
}

/** The DOM of an answer: built from text nodes and a fixed set of elements. */
export function renderRichText(
  source: string,
  onLink: (e: MouseEvent, a: HTMLAnchorElement) => void,
  doc = document,
  options: RichTextOptions = {},
): DocumentFragment {
  const fragment = doc.createDocumentFragment();
  for (const block of parseRichText(source, options)) {
    let el: HTMLElement;
    switch (block.kind) {
      case "code": {
        el = doc.createElement("pre");
        const code = doc.createElement("code");
        code.textContent = block.text;
        el.appendChild(code);
        break;
      }
      case "heading":
        el = doc.createElement(`h${Math.min(6, block.level + 2)}`);
        el.append(...inlineNodes(doc, block.inlines, onLink));
        break;
      case "item":
        el = doc.createElement("div");
        el.className = "orvane-rich-item";
        el.append(doc.createTextNode(block.ordered ? "· " : "• "), ...inlineNodes(doc, block.inlines, onLink));
        break;
      case "paragraph":
        el = doc.createElement("p");
        el.append(...inlineNodes(doc, block.inlines, onLink));
        break;
      case "table": {
        el = doc.createElement("table");
        el.className = "orvane-rich-table";
        const row = (cells: Inline[][], tag: "th" | "td") => {
          const tr = doc.createElement("tr");
          for (const cell of cells) {
            const c = doc.createElement(tag);
            c.append(...inlineNodes(doc, cell, onLink));
            tr.appendChild(c);
          }
          return tr;
        };
        const head = doc.createElement("thead");
        head.appendChild(row(block.header, "th"));
        const body = doc.createElement("tbody");
        for (const cells of block.rows) body.appendChild(row(cells, "td"));
        el.append(head, body);
        break;
      }
    }
    fragment.appendChild(el);
  }
  return fragment;
}
