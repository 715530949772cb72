// Whether each provider has a saved key, as the Keys tab shows it. A keyring that could not be read
// (locked, its password prompt dismissed, no answer) says nothing about what it holds: the key is
// neither there nor missing, and the tab says so instead of offering to save it again.
import { isKeyringUnreadable } from "../runtime/errors";

export type KeyStatus = "configured" | "absent" | "unreadable";

/**
 * Asks for each provider in turn. Once the keyring could not be read, the providers after it are not
 * asked (a locked keyring would ask for its password once per provider) and are unreadable too.
 * Any other failure (no keyring at all, an unknown provider) counts as no key, as nothing is kept.
 */
export async function readKeyStatus(ids: readonly string[], hasKey: (id: string) => Promise<unknown>): Promise<Map<string, KeyStatus>> {
  const out = new Map<string, KeyStatus>();
  let unreadable = false;
  for (const id of ids) {
    if (unreadable) {
      out.set(id, "unreadable");
      continue;
    }
    try {
      out.set(id, (await hasKey(id)) === true ? "configured" : "absent");
    } catch (err) {
      unreadable = isKeyringUnreadable(err);
      out.set(id, unreadable ? "unreadable" : "absent");
    }
  }
  return out;
}
