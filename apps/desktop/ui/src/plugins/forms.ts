// The action forms of a generic plugin: fields read from an endpoint's declared body parameters, the
// checks before a run, and what of an answer is shown as cards.
import { isObj, type Obj } from "../lib/read";

export type FieldKind = "number" | "boolean" | "choice" | "text";

export interface FormField {
  name: string;
  kind: FieldKind;
  optional: boolean;
  options: string[];
}

const MAX_OPTIONS = 50;
const MAX_OPTION_LENGTH = 80;
const MAX_RESULT_CARDS = 200;

/** One field per declared parameter: "number?" is an optional number, "a|b" a choice. */
export function readField(name: string, type: unknown): FormField {
  let text = typeof type === "string" ? type.trim() : "";
  const optional = text.endsWith("?");
  if (optional) text = text.slice(0, -1).trim();
  const lower = text.toLowerCase();
  if (["number", "integer", "int", "float"].includes(lower)) return { name, kind: "number", optional, options: [] };
  if (["boolean", "bool"].includes(lower)) return { name, kind: "boolean", optional, options: [] };
  if (text.includes("|")) {
    const options = text.split("|").map((o) => o.trim()).filter((o) => o !== "");
    if (options.length >= 2 && options.every((o) => o.length <= MAX_OPTION_LENGTH))
      return { name, kind: "choice", optional, options: options.slice(0, MAX_OPTIONS) };
  }
  return { name, kind: "text", optional, options: [] };
}

export const formFields = (bodyParams: Obj | undefined): FormField[] =>
  bodyParams ? Object.entries(bodyParams).map(([name, type]) => readField(name, type)) : [];

export interface FormCheck {
  params: Obj;
  missing: string[];
  invalid: string[];
}

/** The parameters to send, or which fields are missing or do not read. */
export function checkForm(fields: readonly FormField[], values: Readonly<Record<string, string | boolean>>): FormCheck {
  const params: Obj = {};
  const missing: string[] = [];
  const invalid: string[] = [];
  for (const f of fields) {
    const v = values[f.name];
    if (f.kind === "boolean") {
      if (v === true || v === false) params[f.name] = v;
      else if (!f.optional) params[f.name] = false;
      continue;
    }
    const text = typeof v === "string" ? v.trim() : "";
    if (text === "") {
      if (!f.optional) missing.push(f.name);
      continue;
    }
    if (f.kind === "number") {
      const n = Number(text);
      if (!Number.isFinite(n)) invalid.push(f.name);
      else params[f.name] = n;
    } else if (f.kind === "choice") {
      if (!f.options.includes(text)) invalid.push(f.name);
      else params[f.name] = text;
    } else {
      params[f.name] = text;
    }
  }
  return { params, missing, invalid };
}

/** The objects of an answer shown as cards: a list, its `items`, or one typed object. */
export function resultCards(answer: unknown): Obj[] {
  const list = Array.isArray(answer) ? answer : isObj(answer) && Array.isArray(answer.items) ? answer.items : isObj(answer) && typeof answer.kivo_type === "string" ? [answer] : [];
  return list.filter(isObj).slice(0, MAX_RESULT_CARDS);
}
