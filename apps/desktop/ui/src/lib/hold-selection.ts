// While a panel, a grip or a divider is dragged nothing of the UI may be selected; any selection
// already there goes, or the drag would extend it. The desktop window's engine knows only the
// prefixed user-select, so the app's class carries both (styles.css); the returned call ends the hold.
export function holdSelection(): () => void {
  const app = document.querySelector(".orvane-app");
  app?.classList.add("is-dragging");
  getSelection()?.removeAllRanges();
  return () => app?.classList.remove("is-dragging");
}
