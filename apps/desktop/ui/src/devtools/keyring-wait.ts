// The tabs whose lists the core holds back until it has read the secrets kept in the keyring (it
// refuses them with `keyring_unreadable`): their drawer says why it is empty, and lists again once
// the secrets are known.
import { createStore, produce, reconcile } from "solid-js/store";

const [held, setHeld] = createStore<Record<string, true>>({});

export const waitsForKeyring = (tabId: string): boolean => held[tabId] === true;
export const keyringHeldTabs = (): string[] => Object.keys(held);

export function holdForKeyring(tabId: string, waiting: boolean): void {
  if (waiting === waitsForKeyring(tabId)) return;
  setHeld(produce((h) => {
    if (waiting) h[tabId] = true;
    else delete h[tabId];
  }));
}

/** For tests: forgets every held tab. */
export function resetKeyringWait(): void {
  setHeld(reconcile({}));
}
