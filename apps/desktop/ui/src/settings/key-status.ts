// Whether each provider has a saved key, as the Keys tab shows it. A keyring that could not be read
// (locked, its password prompt dismissed, no answer) says nothing about what it holds: the key is
// neither there nor missing, and the tab says so instead of offering to save it again.
import { isKeyringLocked, isKeyringUnreadable } from "../runtime/errors";

export type KeyStatus = "configured" | "absent" | "unreadable";

/**
 * Asks for each provider in turn; `asked` when the user asked ("Read again"). Once the keyring could not be read, the providers after it are not
 * asked (a locked keyring would ask for its password once per provider) and are unreadable too.
 * Any other failure (no keyring at all, an unknown provider) counts as no key, as nothing is kept.
 */
export async function readKeyStatus(
  ids: readonly string[],
  hasKey: (id: string, asked: boolean) => Promise<unknown>,
  asked = false,
): Promise<Map<string, KeyStatus>> {
  const out = new Map<string, KeyStatus>();
  let unreadable = false;
  for (const id of ids) {
    if (unreadable) {
      out.set(id, "unreadable");
      continue;
    }
    try {
      // Only the first read is the user's: it may show the keyring's dialog, the rest follow its answer.
      out.set(id, (await hasKey(id, asked && out.size === 0)) === true ? "configured" : "absent");
    } catch (err) {
      unreadable = isKeyringUnreadable(err) || isKeyringLocked(err);
      out.set(id, unreadable ? "unreadable" : "absent");
    }
  }
  return out;
}
