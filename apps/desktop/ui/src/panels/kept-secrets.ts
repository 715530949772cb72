// How far the core got reading back the secrets typed into the tabs of the last session, which it
// keeps in the desktop keyring. Until it has them, agents and the DevTools drawer wait for what those
// tabs could show. After a Cancel on the keyring's dialog the core asks again only when the user says
// so: the window's keyring line offers Unlock while the state is "locked" or "unreadable".
import { createSignal } from "solid-js";
import { KEPT_SECRETS_EVENT, keptSecretsStatus, keptSecretsUnlock } from "../runtime/api";
import { isUnknownCommand } from "../runtime/errors";
import { subscribeEvents } from "../runtime/ipc";

export type KeptSecretsState = "known" | "reading" | "locked" | "unreadable";
const STATES: readonly string[] = ["known", "reading", "locked", "unreadable"] satisfies KeptSecretsState[];

// Undefined until the core has said: nothing shows meanwhile.
const [state, setState] = createSignal<KeptSecretsState | undefined>();
const [unlocking, setUnlocking] = createSignal(false);
// Said once by the core: the keyring that held the entry no longer exists (shown until dismissed).
const [gone, setGone] = createSignal(false);
// Bumped by each event: an answer to a call made before the latest event is older than it.
let events = 0;

export { state as keptSecretsState, unlocking as keptSecretsUnlocking, gone as keyringGone };

/** The user read the line about the keyring that is gone. */
export const dismissKeyringGone = (): void => {
  setGone(false);
};

/** What the window's keyring line says, or undefined while there is nothing to ask of the user. */
export const keyringNotice = (): "locked" | "unreadable" | undefined => {
  const s = state();
  return s === "locked" || s === "unreadable" ? s : undefined;
};

const stateOf = (payload: unknown): KeptSecretsState | undefined => {
  const s = (payload as { state?: unknown } | null)?.state;
  return typeof s === "string" && STATES.includes(s) ? (s as KeptSecretsState) : undefined;
};

/** A `devmcp:kept-secrets` event; a payload without a known state is ignored. */
export function applyKeptSecrets(payload: unknown): void {
  if ((payload as { notice?: unknown } | null)?.notice === "keyring_gone") setGone(true);
  const s = stateOf(payload);
  if (!s) return;
  events++;
  setState(s);
}

/** Runs a call of the state and takes its answer, unless an event came while it ran. */
async function ask(command: string, call: () => Promise<unknown>): Promise<void> {
  const asked = events;
  try {
    const answer = await call();
    // A notice said before the window listened comes with the state.
    if ((answer as { notice?: unknown } | null)?.notice === "keyring_gone") setGone(true);
    const s = stateOf(answer);
    if (s && asked === events) setState(s);
  } catch (err) {
    // A core without the keyring read has nothing to wait for.
    if (!isUnknownCommand(err)) console.warn(`[kept secrets] ${command} failed:`, err);
  }
}

/** Reads the state from the core. */
export const readKeptSecrets = (): Promise<void> => ask("kept_secrets_status", keptSecretsStatus);

/**
 * The user's Unlock: the keyring shows its own dialog, and the call lasts until the user answers it.
 * A second press while one runs does nothing.
 */
export async function unlockKeptSecrets(): Promise<void> {
  if (unlocking()) return;
  setUnlocking(true);
  try {
    await ask("kept_secrets_unlock", keptSecretsUnlock);
  } finally {
    setUnlocking(false);
  }
}

/** Follows the core's events and reads the state once they are heard (inside the shell, once). */
export function startKeptSecretsBridge(): () => void {
  return subscribeEvents(
    [[KEPT_SECRETS_EVENT, applyKeptSecrets]],
    (reason) => console.warn("[kept secrets] events unavailable:", reason),
    () => void readKeptSecrets(),
  );
}

/** For tests: forgets the state. */
export function resetKeptSecrets(): void {
  events = 0;
  setState(undefined);
  setUnlocking(false);
  setGone(false);
}
