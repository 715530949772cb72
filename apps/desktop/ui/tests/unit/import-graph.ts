// The import graph of a source folder and its circles, resolved the way the compiler resolves them.
// Every kind of import counts: type-only ones and dynamic import() too, since a circle of types still
// ties the modules' seams together and a lazy import still loads the module it names.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import ts from "typescript";

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx|mts)$/.test(entry.name) && !entry.name.endsWith(".d.ts") ? [path] : [];
  });
}

function compilerOptions(tsconfig: string): ts.CompilerOptions {
  const read = ts.readConfigFile(tsconfig, (p) => ts.sys.readFile(p));
  if (read.error) throw new Error(ts.flattenDiagnosticMessageText(read.error.messageText, "\n"));
  return ts.parseJsonConfigFileContent(read.config, ts.sys, dirname(tsconfig)).options;
}

/** Each file under `folder` with the files under `folder` that it imports, as paths relative to it. */
export function importGraph(folder: string, tsconfig: string): Map<string, Set<string>> {
  const root = resolve(folder);
  const options = compilerOptions(tsconfig);
  const graph = new Map<string, Set<string>>();
  for (const file of sourceFiles(root)) {
    const info = ts.preProcessFile(readFileSync(file, "utf8"), true, true);
    const targets = new Set<string>();
    for (const imported of info.importedFiles) {
      const found = ts.resolveModuleName(imported.fileName, file, options, ts.sys).resolvedModule;
      if (!found) continue;
      const target = relative(root, resolve(found.resolvedFileName));
      if (!target.startsWith("..") && !found.isExternalLibraryImport) targets.add(target);
    }
    graph.set(relative(root, file), targets);
  }
  return graph;
}

/** The graph's circles: its strongly connected parts of two or more files, or a file importing itself. */
export function importCircles(graph: Map<string, Set<string>>): string[][] {
  // Tarjan's algorithm, with an explicit stack: a deep import chain must not overflow the call stack.
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const onStack = new Set<string>();
  const stack: string[] = [];
  const circles: string[][] = [];
  let next = 0;
  for (const start of graph.keys()) {
    if (index.has(start)) continue;
    const work: { file: string; targets: Iterator<string> }[] = [];
    const enter = (file: string) => {
      index.set(file, next);
      low.set(file, next++);
      stack.push(file);
      onStack.add(file);
      work.push({ file, targets: (graph.get(file) ?? new Set()).values() });
    };
    enter(start);
    while (work.length > 0) {
      const top = work[work.length - 1]!;
      const step = top.targets.next();
      if (!step.done) {
        const target = step.value;
        if (!index.has(target)) enter(target);
        else if (onStack.has(target)) low.set(top.file, Math.min(low.get(top.file)!, index.get(target)!));
        continue;
      }
      work.pop();
      const parent = work[work.length - 1];
      if (parent) low.set(parent.file, Math.min(low.get(parent.file)!, low.get(top.file)!));
      if (low.get(top.file) !== index.get(top.file)) continue;
      const part: string[] = [];
      let member: string;
      do {
        member = stack.pop()!;
        onStack.delete(member);
        part.push(member);
      } while (member !== top.file);
      if (part.length > 1 || graph.get(top.file)?.has(top.file)) circles.push(part.sort());
    }
  }
  return circles;
}

/** A file's folder: its first path part, or "" for a file at the top. */
export function folderOf(file: string): string {
  const slash = file.indexOf("/");
  return slash < 0 ? "" : file.slice(0, slash);
}

/** Each import from one folder to another ("a → b"), with the first file import that makes it. */
export function folderImports(graph: Map<string, Set<string>>): Map<string, string> {
  const first = new Map<string, string>();
  for (const [file, targets] of graph) {
    for (const target of targets) {
      const from = folderOf(file);
      const to = folderOf(target);
      const key = `${from} → ${to}`;
      if (from !== to && !first.has(key)) first.set(key, `${file} → ${target}`);
    }
  }
  return first;
}

/** The loops of folders, of any length: the folder graph's strongly connected parts of two or more. */
export function folderLoops(graph: Map<string, Set<string>>): string[][] {
  const folders = new Map<string, Set<string>>();
  for (const file of graph.keys()) folders.set(folderOf(file), new Set());
  for (const key of folderImports(graph).keys()) {
    const [from, to] = key.split(" → ") as [string, string];
    folders.get(from)!.add(to);
    if (!folders.has(to)) folders.set(to, new Set());
  }
  return importCircles(folders).sort((x, y) => x[0]!.localeCompare(y[0]!));
}

export interface Floor {
  name: string;
  folders: readonly string[];
  /** Whether its folders may import one another only where a listed reason says so. */
  apart?: boolean;
}

/**
 * The imports that break the floors, lowest floor first: a folder on no floor, an import up to a
 * higher floor, and one between two folders of an `apart` floor that `allowed` does not list (with
 * each listed one that no import makes any more, so the list stays what is left).
 */
export function floorBreaks(graph: Map<string, Set<string>>, floors: readonly Floor[], allowed: Record<string, string>): string[] {
  const floorOf = new Map<string, number>();
  floors.forEach((floor, i) => floor.folders.forEach((folder) => floorOf.set(folder, i)));
  const name = (folder: string) => folder || "(top)";
  const breaks: string[] = [];
  for (const folder of new Set([...graph.keys()].map(folderOf))) {
    if (!floorOf.has(folder)) breaks.push(`${name(folder)} is on no floor`);
  }
  const used = new Set<string>();
  for (const [key, example] of folderImports(graph)) {
    const [from, to] = key.split(" → ") as [string, string];
    const low = floorOf.get(from);
    const high = floorOf.get(to);
    if (low === undefined || high === undefined) continue;
    if (high > low) breaks.push(`${example}: up from ${floors[low]!.name} to ${floors[high]!.name}`);
    else if (high === low && floors[low]!.apart) {
      const pair = `${name(from)} → ${name(to)}`;
      used.add(pair);
      if (!(pair in allowed)) breaks.push(`${example}: between ${floors[low]!.name}, not listed`);
    }
  }
  for (const pair of Object.keys(allowed)) if (!used.has(pair)) breaks.push(`${pair} is listed but not imported`);
  return breaks;
}
