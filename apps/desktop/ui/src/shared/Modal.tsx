// The frame of every dialog over a backdrop. Page views are native views laid over the UI: the
// backdrop cannot dim them, so the frame hides them all for as long as it is open (one beside the
// card would stay undimmed above the backdrop and take its clicks). A popover without a backdrop
// marks its box data-native-occluder instead, and only the views under that box give way.
import { onCleanup, onMount, splitProps, type JSX } from "solid-js";
import { blockSurfacesWhileMounted } from "../overlays/overlay-blockers";

interface BackdropProps {
  /** The name the page views are hidden under while this is open. */
  blocker: string;
  /** The backdrop's class; the app's usual one unless a view styles its own. */
  backdrop?: string;
  /** A click on the backdrop itself (outside everything on it) calls this; none, and it does nothing. */
  onDismiss?: () => void;
  children: JSX.Element;
}

/** The backdrop alone, for a view that lays more than one card on it. */
export function ModalBackdrop(props: BackdropProps) {
  blockSurfacesWhileMounted(props.blocker);
  return (
    <div class={props.backdrop ?? "orvane-modal-backdrop"} onClick={(e) => e.target === e.currentTarget && props.onDismiss?.()}>
      {props.children}
    </div>
  );
}

type CardAttributes = Omit<JSX.HTMLAttributes<HTMLDivElement>, "children" | "class" | "onKeyDown" | "role">;

export interface ModalProps extends Omit<BackdropProps, "children">, CardAttributes {
  /** The dialog's accessible name. */
  label: string;
  /** The card's classes. */
  class: string;
  /**
   * Whether Escape calls onDismiss: "inside" for keys pressed in the card (it stops there, so a
   * dialog underneath keeps its own), "anywhere" wherever the focus is unless a dialog above took it.
   */
  escape?: "inside" | "anywhere";
  onKeyDown?: (e: KeyboardEvent) => void;
  children: JSX.Element;
}

/** A dialog card on a backdrop. */
export function Modal(props: ModalProps) {
  const [own, card] = splitProps(props, ["blocker", "backdrop", "onDismiss", "label", "class", "escape", "onKeyDown", "children"]);
  const dismiss = () => own.onDismiss?.();
  onMount(() => {
    if (own.escape !== "anywhere") return;
    const onEscape = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      e.preventDefault();
      dismiss();
    };
    window.addEventListener("keydown", onEscape);
    onCleanup(() => window.removeEventListener("keydown", onEscape));
  });
  const onKeyDown = (e: KeyboardEvent) => {
    if (own.escape === "inside" && e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      dismiss();
      return;
    }
    own.onKeyDown?.(e);
  };
  return (
    <ModalBackdrop blocker={own.blocker} backdrop={own.backdrop} onDismiss={own.onDismiss}>
      <div {...card} class={own.class} role="dialog" aria-label={own.label} onKeyDown={onKeyDown}>
        {own.children}
      </div>
    </ModalBackdrop>
  );
}
