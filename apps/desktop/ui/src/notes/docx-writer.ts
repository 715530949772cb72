// The .docx writer of the note export, loaded only when a .docx is asked for.
import { Document, HeadingLevel, Packer, Paragraph, TextRun } from "docx";

function inlineRuns(line: string): TextRun[] {
  const plain = (text: string) => new TextRun({ text, font: "Calibri", size: 22 });
  const parts = line.split(/(\*\*[^*]+\*\*|\*[^*]+\*|`[^`]+`)/).filter((p) => p !== "");
  return parts.map((part) => {
    if (/^\*\*[^*]+\*\*$/.test(part)) return new TextRun({ text: part.slice(2, -2), bold: true, font: "Calibri", size: 22 });
    if (/^\*[^*]+\*$/.test(part)) return new TextRun({ text: part.slice(1, -1), italics: true, font: "Calibri", size: 22 });
    if (/^`[^`]+`$/.test(part)) return new TextRun({ text: part.slice(1, -1), font: "Consolas", size: 20 });
    return plain(part);
  });
}

const HEADINGS = [
  { size: 28, before: 300, after: 150 },
  { size: 24, before: 250, after: 120 },
  { size: 22, before: 200, after: 100 },
] as const;

function lineParagraph(raw: string): Paragraph {
  const line = raw.trim();
  if (line === "") return new Paragraph({ spacing: { after: 100 } });
  const heading = /^(#{1,3}) (.*)$/.exec(line);
  if (heading) {
    const level = heading[1]!.length;
    const look = HEADINGS[level - 1]!;
    const style = [HeadingLevel.HEADING_1, HeadingLevel.HEADING_2, HeadingLevel.HEADING_3][level - 1]!;
    return new Paragraph({
      heading: style,
      spacing: { before: look.before, after: look.after },
      children: [new TextRun({ text: heading[2]!, bold: true, size: look.size })],
    });
  }
  if (/^[-*] /.test(line)) {
    return new Paragraph({ bullet: { level: 0 }, spacing: { after: 60 }, children: [new TextRun({ text: line.slice(2), size: 22 })] });
  }
  if (line.startsWith("---")) {
    return new Paragraph({
      spacing: { before: 200, after: 200 },
      children: [new TextRun({ text: "─".repeat(32), color: "CCCCCC", size: 18 })],
    });
  }
  if (line.startsWith("> ")) {
    return new Paragraph({
      indent: { left: 400 },
      spacing: { after: 80 },
      children: [new TextRun({ text: line.slice(2), italics: true, color: "666666", size: 22 })],
    });
  }
  if (line.length > 4 && line.startsWith("**") && line.endsWith("**")) {
    return new Paragraph({ spacing: { after: 80 }, children: [new TextRun({ text: line.slice(2, -2), bold: true, size: 22 })] });
  }
  return new Paragraph({ spacing: { after: 80 }, children: inlineRuns(line) });
}

/** The note as a .docx file. */
export function buildDocx(title: string, markdown: string, generated: string): Promise<Blob> {
  const children = [
    new Paragraph({
      heading: HeadingLevel.TITLE,
      spacing: { after: 200 },
      children: [new TextRun({ text: title, bold: true, size: 32, font: "Calibri" })],
    }),
    new Paragraph({ spacing: { after: 400 }, children: [new TextRun({ text: generated, size: 18, color: "888888" })] }),
    ...markdown.split(/\r?\n/).map((line) => lineParagraph(line)),
  ];
  const document = new Document({ creator: "Orvane Browser", title, sections: [{ children }] });
  return Packer.toBlob(document);
}
