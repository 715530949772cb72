// HTML from services (article bodies) becomes DOM through an allow-list: only these elements and
// attributes survive, links keep http(s) targets only and open through the app, images load lazily.
// Nothing is ever assigned as markup into the live page: the text is parsed in an inert document.

const ALLOWED: Record<string, readonly string[]> = {
  a: ["href", "title"],
  abbr: ["title"],
  b: [],
  blockquote: [],
  br: [],
  caption: [],
  code: [],
  dd: [],
  del: [],
  div: [],
  dl: [],
  dt: [],
  em: [],
  figcaption: [],
  figure: [],
  h1: [],
  h2: [],
  h3: [],
  h4: [],
  h5: [],
  h6: [],
  hr: [],
  i: [],
  img: ["src", "alt", "title", "width", "height"],
  li: [],
  mark: [],
  ol: [],
  p: [],
  pre: [],
  q: [],
  s: [],
  small: [],
  span: [],
  strong: [],
  sub: [],
  sup: [],
  table: [],
  tbody: [],
  td: ["colspan", "rowspan"],
  tfoot: [],
  th: ["colspan", "rowspan"],
  thead: [],
  time: ["datetime"],
  tr: [],
  u: [],
  ul: [],
};

// Dropped with everything inside them; other unknown elements give way to their children.
const DROP = new Set(["script", "style", "iframe", "noscript", "object", "embed", "template", "svg", "math", "frame", "frameset", "link", "meta", "base", "form", "textarea", "select", "button", "input"]);

function safeUrl(raw: string | null, base: string | undefined): string | null {
  if (raw === null) return null;
  try {
    // Relative addresses only mean something against the page the fragment came from.
    const url = base ? new URL(raw.trim(), base) : new URL(raw.trim());
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}

function copy(source: Node, doc: Document, base: string | undefined): Node | null {
  if (source.nodeType === Node.TEXT_NODE) return doc.createTextNode(source.textContent ?? "");
  if (source.nodeType !== Node.ELEMENT_NODE) return null;
  const el = source as Element;
  const name = el.localName.toLowerCase();
  if (DROP.has(name) || el.namespaceURI !== "http://www.w3.org/1999/xhtml") return null;
  const children = () => [...el.childNodes].map((c) => copy(c, doc, base)).filter((c): c is Node => c !== null);
  const allowed = ALLOWED[name];
  if (!allowed) {
    const fragment = doc.createDocumentFragment();
    fragment.append(...children());
    return fragment;
  }
  const out = doc.createElement(name);
  for (const attr of allowed) {
    const value = el.getAttribute(attr);
    if (value === null) continue;
    if (attr === "href" || attr === "src") {
      const url = safeUrl(value, base);
      if (url) out.setAttribute(attr, url);
      else if (attr === "href") out.setAttribute("href", "#");
    } else out.setAttribute(attr, value);
  }
  if (name === "img") {
    out.setAttribute("loading", "lazy");
    out.setAttribute("referrerpolicy", "no-referrer");
  }
  if (name === "a") out.setAttribute("rel", "noopener noreferrer");
  out.append(...children());
  return out;
}

/** The safe DOM of a service's HTML fragment, built in `doc` (the page's document by default). */
export function sanitizeHtml(html: string, doc: Document = document, base?: string): DocumentFragment {
  // An inert document: nothing in it loads or runs while it is read.
  const parsed = new DOMParser().parseFromString(html, "text/html");
  const fragment = doc.createDocumentFragment();
  for (const child of [...parsed.body.childNodes]) {
    const node = copy(child, doc, base);
    if (node) fragment.appendChild(node);
  }
  return fragment;
}
