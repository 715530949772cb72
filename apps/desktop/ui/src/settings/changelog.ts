// Release notes as sections of items, for the Version section and the what's-new notice.
export interface NoteSection {
  title: string | null;
  items: string[];
}

export function parseReleaseNotes(text: string): NoteSection[] {
  const sections: NoteSection[] = [];
  let current: NoteSection | null = null;
  let lastItem = false;
  const section = () => {
    if (!current) {
      current = { title: null, items: [] };
      sections.push(current);
    }
    return current;
  };
  for (const line of text.replace(/\r\n?/g, "\n").split("\n")) {
    if (line.trim() === "") {
      lastItem = false;
      continue;
    }
    const heading = /^#{2,6} (.+)$/.exec(line);
    if (heading) {
      current = { title: heading[1]!.trim(), items: [] };
      sections.push(current);
      lastItem = false;
      continue;
    }
    const item = /^[-*] (.*)$/.exec(line);
    const s = section();
    if (item) {
      s.items.push(item[1]!.trim());
      lastItem = true;
    } else if (lastItem && /^\s/.test(line)) {
      s.items[s.items.length - 1] += ` ${line.trim()}`;
    } else {
      s.items.push(line.trim());
      lastItem = false;
    }
  }
  return sections.filter((s) => s.items.length > 0);
}

export const KNOWN_SECTIONS = ["added", "changed", "fixed", "removed", "deprecated", "security"] as const;
