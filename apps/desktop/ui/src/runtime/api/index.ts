// The one module through which views call the core. Each wrapper is named after its command in
// camelCase, sends its positional parameters as the argument object's keys in order, and returns
// the command's promise unchanged unless noted. No retries and no rewriting of errors here.
export type { Rect } from "./args";
export * from "./agent";
export * from "./app";
export * from "./backends";
export * from "./bookmarks";
export * from "./browser";
export * from "./devmode";
export * from "./devtools";
export * from "./gateway";
export * from "./keys";
export * from "./pickers";
export * from "./plugins";
export * from "./streaming";
export * from "./tests";
