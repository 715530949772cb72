/*
 * The page side of the shell bridge. Nothing else in the UI talks to the shell.
 *
 * Contract (the shell injects this object; the page only reads it):
 *
 *   window.__ORVANE_IPC__ = {
 *     invoke(cmd: string, args?: object, options?: object): Promise<unknown>,
 *     listen(event: string, handler: (envelope: { event: string, payload: unknown }) => void)
 *       : Promise<() => void>,
 *   }
 *
 * - The shell defines it with a user script injected at document start into its own pages
 *   ("/index.html" in the window labelled "main", "/pip.html" in "pip"), never into remote pages,
 *   before any page script runs. Its presence is how the page knows it runs inside the shell.
 * - invoke: `cmd` is an app command name (snake_case) and `args` one JSON object with camelCase keys;
 *   keys whose value is undefined are absent. The promise resolves with the command's JSON result
 *   (null for none) and rejects with the core's error value unchanged: a string, or an object
 *   {error, message} for a failure with a code (the bookmark and plugin families, and failures whose
 *   library gives a code; see ./errors). An unknown name rejects with
 *   {error: "unknown_command", message: "Command <name> not found"}.
 * - Shell facilities go through invoke under reserved names (the core never sees them):
 *   "dialog:open" {directory, multiple, title, filters} → path | path[] | null;
 *   "dialog:save" {title, defaultPath, filters} → path | null;
 *   "opener:open_url" {url, with}, "opener:open_path" {path, with},
 *   "opener:reveal_item_in_dir" {paths}.
 * - listen: subscribes to events sent to any target of this webview; resolves once the subscription
 *   is active with a function that removes it. Each delivery calls the handler with an envelope whose
 *   `payload` is the event's JSON payload. After removal the handler is never called again.
 * - A page of the shell that loads again because its web process ended (a crash) finds
 *   window.__ORVANE_RECOVERED__ === true, set before any page script runs; no other load has it.
 * - Underneath, the injected object posts to window.webkit.messageHandlers and the shell answers by
 *   evaluating scripts that settle the pending promise or call the listeners; that wire is the
 *   shell's own business and may change without touching the page.
 */

export type EventEnvelope<T = unknown> = { event: string; payload: T };
export type EventHandler<T = unknown> = (envelope: EventEnvelope<T>) => void;
export type Unlisten = () => void;

export interface OrvaneIpc {
  invoke(cmd: string, args?: Record<string, unknown>, options?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
}

declare global {
  // eslint-disable-next-line no-var
  var __ORVANE_IPC__: OrvaneIpc | undefined;
  // eslint-disable-next-line no-var
  var __ORVANE_RECOVERED__: boolean | undefined;
}

function bridge(): OrvaneIpc | undefined {
  const ipc = globalThis.__ORVANE_IPC__;
  return ipc && typeof ipc.invoke === "function" && typeof ipc.listen === "function" ? ipc : undefined;
}

/** True when the page runs inside the shell. Asked on every call; never cached. */
export function inShell(): boolean {
  return bridge() !== undefined;
}

/** True when this page is the shell's reload after its web process ended, not a start of the program. */
export function recoveredAfterCrash(): boolean {
  return globalThis.__ORVANE_RECOVERED__ === true;
}

const NOT_IN_SHELL = "the Orvane shell is not available";

/** The shell's command call. Outside the shell it rejects: views check `inShell` first. */
export function invoke<T = unknown>(
  cmd: string,
  args?: Record<string, unknown>,
  options?: Record<string, unknown>,
): Promise<T> {
  const ipc = bridge();
  if (!ipc) return Promise.reject(NOT_IN_SHELL);
  try {
    return ipc.invoke(cmd, args, options) as Promise<T>;
  } catch (err) {
    return Promise.reject(err);
  }
}

/** The shell's event subscription: resolves to the unsubscribe function. */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  const ipc = bridge();
  if (!ipc) return Promise.reject(NOT_IN_SHELL);
  try {
    return ipc.listen(event, handler as EventHandler);
  } catch (err) {
    return Promise.reject(err);
  }
}

/**
 * Subscribes and returns the unsubscribe function at once. Unsubscribing before the shell confirmed
 * the subscription removes it as soon as it is confirmed; the handler never runs after unsubscribing.
 */
export function subscribeEvent<T = unknown>(event: string, handler: EventHandler<T>): Unlisten {
  let active = true;
  let remove: Unlisten | undefined;
  listen<T>(event, (envelope) => {
    if (active) handler(envelope);
  }).then(
    (unlisten) => {
      if (active) remove = unlisten;
      else unlisten();
    },
    (err) => {
      if (active) console.warn(`[ipc] could not listen to ${event}:`, err);
    },
  );
  return () => {
    if (!active) return;
    active = false;
    remove?.();
    remove = undefined;
  };
}

/**
 * Subscribes one handler per event, all at once. `ready` runs once every subscription has settled
 * (each failed one reported to `failed` first); the handlers never run after the returned function.
 */
export function subscribeEvents(
  handlers: [string, (payload: unknown) => void][],
  failed: (reason: unknown) => void,
  ready?: () => void,
): Unlisten {
  let active = true;
  const removers: Unlisten[] = [];
  Promise.allSettled(handlers.map(([event, handler]) => listen(event, ({ payload }) => {
    if (active) handler(payload);
  }))).then((outcomes) => {
    for (const outcome of outcomes) {
      if (outcome.status === "fulfilled") {
        if (active) removers.push(outcome.value);
        else outcome.value();
      } else {
        failed(outcome.reason);
      }
    }
    if (active) ready?.();
  });
  return () => {
    active = false;
    removers.splice(0).forEach((u) => u());
  };
}

/** The shell's dialog facility. The options object is frozen before it is handed over. */
export function dialogOpen(options: {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  filters?: { name: string; extensions: string[] }[];
}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("dialog:open", Object.freeze({ ...options }));
}

export function dialogSave(options: {
  title?: string;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}): Promise<string | null> {
  return invoke<string | null>("dialog:save", Object.freeze({ ...options }));
}
