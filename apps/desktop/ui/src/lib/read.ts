// Reading fields out of service objects by paths like "author/name"; lists of paths give the first
// present one.
export type Obj = Record<string, unknown>;

export const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

export function at(data: unknown, path: string): unknown {
  let v: unknown = data;
  for (const part of path.split("/")) {
    if (Array.isArray(v) && /^\d+$/.test(part)) v = v[Number(part)];
    else if (isObj(v)) v = v[part];
    else return undefined;
  }
  return v;
}

/** The first non-empty text among the paths. */
export function text(data: unknown, ...paths: string[]): string | undefined {
  for (const p of paths) {
    const v = at(data, p);
    if (typeof v === "string" && v.trim() !== "") return v;
  }
  return undefined;
}

/** The first finite number among the paths (numeric texts count). */
export function num(data: unknown, ...paths: string[]): number | undefined {
  for (const p of paths) {
    const v = at(data, p);
    const n = typeof v === "string" && v.trim() !== "" ? Number(v) : v;
    if (typeof n === "number" && Number.isFinite(n)) return n;
  }
  return undefined;
}

export function list(data: unknown, path: string): unknown[] {
  const v = at(data, path);
  return Array.isArray(v) ? v : [];
}
