// Every mounted player with shortcuts on registers here; the one the user pointed at or pressed last
// takes the window's key presses, so two players never both react to one key.

export interface ShortcutTarget {
  onKey: (e: KeyboardEvent) => void;
}

const players: ShortcutTarget[] = [];
let listening = false;

function dispatch(e: KeyboardEvent): void {
  players[players.length - 1]?.onKey(e);
}

export function registerShortcuts(target: ShortcutTarget): () => void {
  players.push(target);
  if (!listening) {
    window.addEventListener("keydown", dispatch);
    listening = true;
  }
  return () => {
    const i = players.indexOf(target);
    if (i >= 0) players.splice(i, 1);
    if (players.length === 0 && listening) {
      window.removeEventListener("keydown", dispatch);
      listening = false;
    }
  };
}

/** Pointing at or pressing on a player makes it the one that hears keys. */
export function bringToFront(target: ShortcutTarget): void {
  const i = players.indexOf(target);
  if (i < 0 || i === players.length - 1) return;
  players.splice(i, 1);
  players.push(target);
}
