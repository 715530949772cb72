// The codes of the core's failures that views branch on. A failure with a code arrives as an object
// {error: code, message: sentence}; one without is a sentence alone. Views tell failures apart by the
// code, never by the words: the sentence is for the user and the log, and may change.

/** The code of a command's error object, or undefined for a failure without one. */
export function errorCode(err: unknown): string | undefined {
  if (err === null || typeof err !== "object") return undefined;
  const code = (err as { error?: unknown }).error;
  return typeof code === "string" && code !== "" ? code : undefined;
}

/** No command of that name is in this build (the shell's own answer). */
export const isUnknownCommand = (err: unknown) => errorCode(err) === "unknown_command";

/** No keyring runs at all (no D-Bus session, nothing serves the Secret Service), as opposed to a keyring that refused one call. */
export const isNoKeyring = (err: unknown) => errorCode(err) === "no_keyring";

/** The keyring is there but could not be read (locked, its prompt dismissed, no answer): what it holds is not
 * known. The core holds back what a tab could show until it has read the secrets kept there. */
export const isKeyringUnreadable = (err: unknown) => errorCode(err) === "keyring_unreadable";

/** The keyring is locked and this read showed no dialog (the user dismissed one, or nobody asked): unlocked
 * with Unlock in the window, or by a read the user asks for. */
export const isKeyringLocked = (err: unknown) => errorCode(err) === "keyring_locked";
