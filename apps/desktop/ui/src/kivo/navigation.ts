// A service's own places (its navigation map), per-language labels (its i18n overlay) and the typed
// links on answers and objects, turned into the menu of a service panel and the links bar of an
// object. Choosing a place never fetches it: the panel asks the agent for it.
import { isLanguageTag, matchLanguage } from "./language-tags";
import { isObj, type Obj } from "../lib/read";

export const LINK_RELS = ["up", "collection", "item", "next", "prev", "related", "alternate", "canonical", "detail"] as const;
export type LinkRel = (typeof LINK_RELS)[number];

export interface KivoLink {
  rel: LinkRel;
  href: string;
  node?: string;
  id?: string;
  label?: string;
  hreflang?: string;
  kivo_type?: string;
}

export interface Ignored {
  path: string;
  key: string;
  word?: string;
  /** Why a whole part was skipped, when it was. */
  issue?: string;
}

/** "path.key: word", as the inspector lists what a reading skipped. */
export function ignoredText(i: Ignored): string {
  return `${i.path ? `${i.path}.` : ""}${i.key}${i.word ? `: ${i.word}` : ""}`;
}

const MAX_LINKS = 16;
const NODE_ID = /^[a-z0-9][a-z0-9_-]*(\/[a-z0-9][a-z0-9_-]*)*$/;
const SECTION_ID = /^[a-z0-9][a-z0-9_-]*$/;
const KIVO_TYPE = /^kivo:[a-z_]+$/;
const isText = (v: unknown, min: number, max: number): v is string => typeof v === "string" && v.length >= min && v.length <= max;
const WEB = /^https?:\/\//i;

function validHref(href: unknown): href is string {
  if (!isText(href, 1, 2048) || /[\s\\]/.test(href)) return false;
  if (WEB.test(href)) {
    try {
      new URL(href);
      return true;
    } catch {
      return false;
    }
  }
  return href.startsWith("/") && !href.startsWith("//");
}

/** The links that fit, at most 16; the others are dropped one by one. */
export function readLinks(value: unknown): KivoLink[] {
  if (!Array.isArray(value)) return [];
  const out: KivoLink[] = [];
  for (const raw of value.slice(0, MAX_LINKS)) {
    if (!isObj(raw) || !LINK_RELS.includes(raw.rel as LinkRel) || !validHref(raw.href)) continue;
    if (raw.node !== undefined && !(isText(raw.node, 1, 64) && NODE_ID.test(raw.node))) continue;
    if (raw.id !== undefined && !isText(raw.id, 1, 128)) continue;
    if (raw.label !== undefined && !isText(raw.label, 1, 120)) continue;
    if (raw.hreflang !== undefined && !isLanguageTag(raw.hreflang)) continue;
    if (raw.rel === "alternate" && raw.hreflang === undefined) continue;
    if (raw.kivo_type !== undefined && !(typeof raw.kivo_type === "string" && KIVO_TYPE.test(raw.kivo_type))) continue;
    out.push({
      rel: raw.rel as LinkRel,
      href: raw.href,
      ...(raw.node ? { node: raw.node as string } : {}),
      ...(raw.id ? { id: raw.id as string } : {}),
      ...(raw.label ? { label: raw.label as string } : {}),
      ...(raw.hreflang ? { hreflang: raw.hreflang as string } : {}),
      ...(raw.kivo_type ? { kivo_type: raw.kivo_type as string } : {}),
    });
  }
  return out;
}

export interface NavNode {
  id: string;
  label: string;
  short_label?: string;
  description?: string;
  endpoint?: string;
  canonical?: string;
  parent?: string;
  languages?: string[];
  sections?: { id: string; label: string }[];
}

export interface NavPrimary {
  node: string;
  section?: string;
  emphasis: "plain" | "call_to_action";
}

export interface NavMap {
  home: string;
  nodes: NavNode[];
  primary?: NavPrimary[];
}

export interface Reading<T> {
  ok: boolean;
  data?: T;
  issues: string[];
  ignored: Ignored[];
}

const NODE_KEYS = new Set(["id", "label", "short_label", "description", "endpoint", "canonical", "parent", "languages", "returns", "sections", "focus_when", "tags", "$comment"]);
const WORD = /^[a-z0-9_-]{1,24}$/i;

function readNode(raw: unknown, path: string, issues: string[], ignored: Ignored[]): NavNode | undefined {
  if (!isObj(raw)) {
    issues.push(`${path}: a node must be an object`);
    return undefined;
  }
  for (const key of Object.keys(raw)) if (!NODE_KEYS.has(key)) ignored.push({ path, key });
  const fail = (why: string) => (issues.push(`${path}: ${why}`), undefined);
  if (!isText(raw.id, 1, 64) || !NODE_ID.test(raw.id)) return fail("node id must be a slug path like use-cases/banking");
  if (!isText(raw.label, 1, 120)) return fail("label must be 1 to 120 characters");
  if (raw.short_label !== undefined && !isText(raw.short_label, 1, 32)) return fail("short_label must be 1 to 32 characters");
  if (raw.description !== undefined && !isText(raw.description, 1, 300)) return fail("description must be 1 to 300 characters");
  if (raw.endpoint !== undefined) {
    if (!isText(raw.endpoint, 1, 2048) || !raw.endpoint.startsWith("/") || raw.endpoint.startsWith("//") || /[?#\s\\]/.test(raw.endpoint)) {
      return fail("endpoint must be an absolute path on the service, without query, fragment or origin");
    }
  }
  if (raw.canonical !== undefined && !validHref(raw.canonical)) return fail("canonical must be a path or an http(s) address");
  if (raw.parent !== undefined && !isText(raw.parent, 1, 64)) return fail("parent must be a node id");
  if (raw.languages !== undefined && !(Array.isArray(raw.languages) && raw.languages.length >= 1 && raw.languages.length <= 32 && raw.languages.every(isLanguageTag))) {
    return fail("expected a BCP 47 tag like es, es-419 or pt-BR");
  }
  let sections: NavNode["sections"];
  if (raw.sections !== undefined) {
    if (!Array.isArray(raw.sections) || raw.sections.length < 1 || raw.sections.length > 32) return fail("sections must list 1 to 32 sections");
    sections = [];
    for (const s of raw.sections) {
      if (!isObj(s) || !isText(s.id, 1, 64) || !SECTION_ID.test(s.id) || !isText(s.label, 1, 120)) return fail("a section needs a slug id and a label");
      sections.push({ id: s.id, label: s.label });
    }
  }
  const node: NavNode = { id: raw.id, label: raw.label };
  for (const key of ["short_label", "description", "endpoint", "canonical", "parent"] as const) if (typeof raw[key] === "string") node[key] = raw[key] as string;
  if (raw.languages) node.languages = raw.languages as string[];
  if (sections) node.sections = sections;
  return node;
}

/** Reads a navigation map; one that breaks a rule does not read at all (the service then has no map). */
export function readNavigation(value: unknown): Reading<NavMap> {
  const issues: string[] = [];
  const ignored: Ignored[] = [];
  const done = (data?: NavMap): Reading<NavMap> => ({ ok: issues.length === 0 && data !== undefined, data: issues.length === 0 ? data : undefined, issues, ignored });
  if (!isObj(value)) return (issues.push("navigation must be an object"), done());
  // Paths are relative to the map; the menu reports them under "navigation".
  for (const key of Object.keys(value)) if (!["home", "nodes", "primary", "$comment"].includes(key)) ignored.push({ path: "", key });
  if (!Array.isArray(value.nodes) || value.nodes.length < 1 || value.nodes.length > 256) return (issues.push("nodes must list 1 to 256 nodes"), done());
  const nodes = value.nodes.map((n, i) => readNode(n, `nodes[${i}]`, issues, ignored)).filter((n): n is NavNode => !!n);
  if (issues.length > 0) return done();
  const byId = new Map<string, NavNode>();
  for (const n of nodes) {
    if (byId.has(n.id)) issues.push(`duplicate node id ${n.id}`);
    byId.set(n.id, n);
  }
  const home = typeof value.home === "string" ? value.home : "";
  if (!byId.has(home)) issues.push(`home ${home} is not a node`);
  else if (!byId.get(home)!.endpoint) issues.push("home must have an endpoint");
  const children = new Map<string, NavNode[]>();
  for (const n of nodes) {
    if (n.parent === undefined) continue;
    if (n.parent === n.id) issues.push("a node cannot be its own parent");
    else if (!byId.has(n.parent)) issues.push(`parent ${n.parent} is not a node`);
    else children.set(n.parent, [...(children.get(n.parent) ?? []), n]);
  }
  if (issues.length > 0) return done();
  for (const n of nodes) {
    // Walk up: a cycle comes back to a node already seen; a chain longer than 4 is too deep.
    const seen = new Set<string>([n.id]);
    let depth = 0;
    for (let p = n.parent; p !== undefined; p = byId.get(p)?.parent) {
      if (seen.has(p)) {
        issues.push(`cycle through ${p}`);
        break;
      }
      seen.add(p);
      depth++;
    }
    if (depth > 4 && !issues.some((i) => i.startsWith("cycle"))) issues.push("node deeper than 4");
    if (!n.endpoint && !children.has(n.id)) issues.push(`${n.id} has neither an endpoint nor children`);
  }
  // A primary list that breaks a rule is dropped on its own: the bar then uses the home's children.
  let primary: NavPrimary[] | undefined;
  const mapIssues = issues.length;
  if (value.primary !== undefined) {
    if (!Array.isArray(value.primary) || value.primary.length < 1 || value.primary.length > 8) issues.push("primary must list 1 to 8 entries");
    else {
      primary = [];
      const keys = new Set<string>();
      let cta: string | undefined;
      for (const raw of value.primary) {
        if (!isObj(raw) || typeof raw.node !== "string") {
          issues.push("a primary entry names a node");
          continue;
        }
        const node = byId.get(raw.node);
        const section = typeof raw.section === "string" ? raw.section : undefined;
        const key = section ? `${raw.node}#${section}` : raw.node;
        if (!node) issues.push(`primary entry ${raw.node} is not a node`);
        else if (section && !node.sections?.some((s) => s.id === section)) issues.push(`${raw.node} has no section ${section}`);
        if (keys.has(key)) issues.push(`duplicate primary entry ${key}`);
        keys.add(key);
        const emphasis = raw.emphasis === "call_to_action" ? "call_to_action" : "plain";
        if (raw.emphasis !== undefined && raw.emphasis !== "plain" && raw.emphasis !== "call_to_action") {
          ignored.push({ path: "primary", key: "emphasis", ...(typeof raw.emphasis === "string" && WORD.test(raw.emphasis) ? { word: raw.emphasis } : {}) });
        }
        if (emphasis === "call_to_action") {
          if (cta) issues.push(`a menu has at most one call to action; ${cta} already is`);
          else if (node && !node.endpoint) issues.push(`a call to action must lead somewhere; ${raw.node} has no endpoint`);
          cta ??= key;
        }
        primary.push({ node: raw.node, ...(section ? { section } : {}), emphasis });
      }
    }
  }
  if (issues.length > mapIssues) {
    for (const issue of issues.splice(mapIssues)) ignored.push({ path: "", key: "primary", issue });
    primary = undefined;
  }
  return done({ home, nodes, ...(primary ? { primary } : {}) });
}

export interface MenuItem {
  key: string;
  node?: string;
  label: string;
  title?: string;
  description?: string;
  href?: string;
  depth: 0 | 1;
  languages: string[];
  readable: boolean;
  servedLanguage?: string;
  from: "navigation" | "links";
  rel?: LinkRel;
  section?: string;
  external?: boolean;
}

export interface ServiceMenu {
  groups: { key: string; label?: string; items: MenuItem[] }[];
  count: number;
  current?: MenuItem;
  primary: { entries: MenuItem[]; current?: MenuItem; declared: boolean };
  mapped: boolean;
  ignored: Ignored[];
}

interface Overlay {
  service_name?: string;
  navigation?: Record<string, { label?: string; short_label?: string; description?: string; sections?: Record<string, string> }>;
}

function readOverlay(i18n: unknown, userLanguage: string, ignored: Ignored[]): Overlay | undefined {
  if (!isObj(i18n)) return undefined;
  const tags = Object.keys(i18n).filter((k) => k !== "$comment" && isLanguageTag(k));
  for (const k of Object.keys(i18n)) if (k !== "$comment" && !isLanguageTag(k)) ignored.push({ path: "i18n", key: k });
  const tag = matchLanguage([userLanguage], tags);
  const entry = tag ? i18n[tag] : undefined;
  return isObj(entry) ? (entry as Overlay) : undefined;
}

function readable(languages: string[], userLanguage: string): { readable: boolean; servedLanguage?: string } {
  if (languages.length === 0 || matchLanguage([userLanguage], languages)) return { readable: true };
  return { readable: false, servedLanguage: languages[0] };
}

const prettyNodeId = (id: string) =>
  id.split("/").pop()!.replace(/[-_]+/g, " ").replace(/\b\w/g, (c) => c.toUpperCase());

export function buildServiceMenu(args: {
  navigation?: unknown;
  i18n?: unknown;
  contentLanguages?: string[];
  userLanguage: string;
  currentNode?: string;
  responseLinks?: unknown;
  itemLinks?: unknown[];
}): ServiceMenu {
  const ignored: Ignored[] = [];
  const overlay = readOverlay(args.i18n, args.userLanguage, ignored);
  const reading = args.navigation === undefined ? undefined : readNavigation(args.navigation);
  if (reading) ignored.push(...reading.ignored.map((i) => ({ ...i, path: i.path ? `navigation.${i.path}` : "navigation" })));
  const map = reading?.data;
  const content = args.contentLanguages ?? [];
  const byId = new Map((map?.nodes ?? []).map((n) => [n.id, n] as const));
  const childrenOf = (id: string | undefined) => (map?.nodes ?? []).filter((n) => n.parent === id);

  const itemOf = (n: NavNode, depth: 0 | 1, shortForm: boolean, section?: { id: string; label: string }): MenuItem => {
    const o = overlay?.navigation?.[n.id];
    const full = o?.label ?? n.label;
    const shown = shortForm ? (o?.short_label ?? n.short_label ?? full) : full;
    const languages = n.languages ?? content;
    const sectionLabel = section ? (o?.sections?.[section.id] ?? section.label) : undefined;
    return {
      key: section ? `${n.id}#${section.id}` : n.id,
      node: n.id,
      label: sectionLabel ?? shown,
      ...(shown !== full && !section ? { title: full } : {}),
      ...(o?.description ?? n.description ? { description: o?.description ?? n.description } : {}),
      ...(n.endpoint ? { href: n.endpoint } : {}),
      ...(n.canonical ? { canonical: n.canonical } : {}),
      depth,
      languages,
      ...readable(languages, args.userLanguage),
      from: "navigation",
      ...(section ? { section: section.id } : {}),
    };
  };

  const groups: ServiceMenu["groups"] = [];
  const visited = new Set<string>();
  const walk = (rootId: string) => {
    let run: MenuItem[] = [];
    const closeRun = () => {
      if (run.length) groups.push({ key: `run-${groups.length}`, items: run });
      run = [];
    };
    const visit = (n: NavNode) => {
      visited.add(n.id);
      if (n.endpoint) {
        run.push(itemOf(n, 0, false));
        childrenOf(n.id).forEach(visit);
      } else {
        closeRun();
        const items: MenuItem[] = [];
        const descend = (c: NavNode, depth: 0 | 1) => {
          visited.add(c.id);
          if (c.endpoint) items.push(itemOf(c, depth, false));
          childrenOf(c.id).forEach((g) => descend(g, 1));
        };
        childrenOf(n.id).forEach((c) => descend(c, 0));
        groups.push({ key: n.id, label: overlay?.navigation?.[n.id]?.label ?? n.label, items });
      }
    };
    visited.add(rootId);
    childrenOf(rootId).forEach(visit);
    closeRun();
  };
  if (map) {
    walk(map.home);
    for (const n of map.nodes) if (!visited.has(n.id) && n.parent === undefined) {
      visited.add(n.id);
      if (n.endpoint) groups.push({ key: `root-${n.id}`, items: [itemOf(n, 0, false)] });
      walk(n.id);
    }
  }
  const homeNode = map ? byId.get(map.home) : undefined;
  const currentId = args.currentNode && byId.has(args.currentNode) ? args.currentNode : map?.home;
  if (homeNode && currentId !== homeNode.id) groups.unshift({ key: "home", items: [itemOf(homeNode, 0, false)] });

  // Links that lead up or to a collection and are not in the menu yet.
  const inMenu = new Set(groups.flatMap((g) => g.items.flatMap((i) => [i.node, i.href])));
  if (homeNode) inMenu.add(homeNode.id).add(homeNode.endpoint);
  const linkItems: MenuItem[] = [];
  for (const link of [...readLinks(args.responseLinks), ...(args.itemLinks ?? []).flatMap(readLinks)]) {
    if (link.rel !== "up" && link.rel !== "collection") continue;
    const target = link.node ?? link.href;
    if (inMenu.has(target)) continue;
    inMenu.add(target);
    linkItems.push({
      key: `link:${target}`,
      ...(link.node ? { node: link.node } : {}),
      label: link.label ?? (link.node ? prettyNodeId(link.node) : link.href),
      href: link.href,
      depth: 0,
      languages: link.hreflang ? [link.hreflang] : [],
      ...readable(link.hreflang ? [link.hreflang] : [], args.userLanguage),
      from: "links",
      rel: link.rel,
    });
  }
  if (linkItems.length) groups.push({ key: "links", items: linkItems });

  let current: MenuItem | undefined;
  const currentNode = currentId ? byId.get(currentId) : undefined;
  if (currentNode) {
    current = itemOf(currentNode, 0, false);
    for (const g of groups) g.items = g.items.filter((i) => i.node !== currentNode.id || i.section);
  }
  const kept = groups.filter((g) => g.items.length > 0);

  // Primary entries: the declared list (skipping what does not exist), else the home's children.
  const declared = !!map?.primary;
  const primarySource: NavPrimary[] = map?.primary ?? (homeNode ? childrenOf(homeNode.id).map((n) => ({ node: n.id, emphasis: "plain" as const })) : []);
  const entries: MenuItem[] = [];
  let primaryCurrent: MenuItem | undefined;
  for (const p of primarySource) {
    const node = byId.get(p.node);
    if (!node) continue;
    const section = p.section ? node.sections?.find((s) => s.id === p.section) : undefined;
    if (p.section && !section) continue;
    const item = itemOf(node, 0, true, section);
    if (node.id === currentNode?.id && !section) primaryCurrent = item;
    else entries.push(item);
  }
  return {
    groups: kept,
    count: kept.reduce((n, g) => n + g.items.length, 0),
    ...(current && (kept.length > 0 || current) ? { current } : {}),
    primary: { entries, ...(primaryCurrent ? { current: primaryCurrent } : {}), declared },
    mapped: !!map,
    ignored,
  };
}

const BAR_ORDER: LinkRel[] = ["detail", "next", "prev", "related", "item", "alternate", "canonical"];

/** The links bar under an object: in a fixed order of kinds, each kind and target once. */
export function linksForItem(links: unknown, userLanguage: string, contentLanguages: string[] = []): MenuItem[] {
  const all = readLinks(links);
  const seen = new Set<string>();
  const out: MenuItem[] = [];
  for (const rel of BAR_ORDER) {
    for (const link of all.filter((l) => l.rel === rel)) {
      const key = `${rel} ${link.href}`;
      if (seen.has(key)) continue;
      seen.add(key);
      const languages = link.hreflang ? [link.hreflang] : contentLanguages;
      out.push({
        key,
        ...(link.node ? { node: link.node } : {}),
        label: link.label ?? (link.node ? prettyNodeId(link.node) : link.href),
        href: link.href,
        depth: 0,
        languages,
        ...readable(link.hreflang ? [link.hreflang] : [], userLanguage),
        from: "links",
        rel,
        external: rel === "canonical" || WEB.test(link.href),
      });
    }
  }
  return out;
}

export type { Obj };
