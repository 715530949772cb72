// Keyboard handling shared by the app's menus: arrows move with wrap-around, Home and End jump,
// Escape closes and gives the focus back to the opener, Tab closes and lets the focus move on.

/** The menu's enabled items, in order. */
export function menuItems(menu: Element | undefined | null): HTMLElement[] {
  return menu ? [...menu.querySelectorAll<HTMLElement>('[role="menuitem"]:not([aria-disabled="true"]):not(:disabled)')] : [];
}

export function focusMenuItem(menu: Element | undefined | null, index: number): void {
  const list = menuItems(menu);
  if (list.length === 0) return;
  list[((index % list.length) + list.length) % list.length]!.focus();
}

export function handleMenuKey(event: KeyboardEvent, menu: Element | undefined | null, close: (returnFocus: boolean) => void): void {
  const index = menuItems(menu).indexOf(document.activeElement as HTMLElement);
  switch (event.key) {
    case "ArrowDown":
      event.preventDefault();
      focusMenuItem(menu, index + 1);
      break;
    case "ArrowUp":
      event.preventDefault();
      focusMenuItem(menu, index < 0 ? -1 : index - 1);
      break;
    case "Home":
      event.preventDefault();
      focusMenuItem(menu, 0);
      break;
    case "End":
      event.preventDefault();
      focusMenuItem(menu, -1);
      break;
    case "Escape":
      event.preventDefault();
      event.stopPropagation();
      close(true);
      break;
    case "Tab":
      close(false);
      break;
  }
}
