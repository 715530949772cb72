import { createSignal, For, onCleanup, Show } from "solid-js";
import { Icon } from "../icons/icons";
import { Portal } from "solid-js/web";
import { t, type TextKey } from "../i18n/translate";
import { focusMenuItem, handleMenuKey } from "../runtime/menu-keys";
import { LAYOUTS, MOVE_TARGETS, placePopup, targetRect, workingArea, type LayoutId, type SnapTarget } from "../panels/geometry";
import { surfaceRects } from "./native-surfaces";
import {
  applyLayout,
  currentLayout,
  canvasSize,
  layoutIsFeasible,
  snapPanel,
  undoArrangement,
  undoSnapshot,
} from "../panels/panels";

const MENU_WIDTH = 236;

const TARGET_KEYS: Record<SnapTarget, TextKey> = {
  left: "arrange.target.left",
  right: "arrange.target.right",
  top: "arrange.target.top",
  bottom: "arrange.target.bottom",
  "top-left": "arrange.target.top_left",
  "top-right": "arrange.target.top_right",
  "bottom-left": "arrange.target.bottom_left",
  "bottom-right": "arrange.target.bottom_right",
  fill: "arrange.target.fill",
};

const LAYOUT_KEYS: Record<LayoutId, TextKey> = {
  fill: "arrange.layout.fill",
  "two-up": "arrange.layout.two_up",
  "stacked-two": "arrange.layout.stacked_two",
  "three-up": "arrange.layout.three_up",
  "focus-left": "arrange.layout.focus_left",
  quadrants: "arrange.layout.quadrants",
};

function rectOf(el: Element) {
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height };
}

export function ArrangeMenu(props: { panelId: string }) {
  const [open, setOpen] = createSignal(false);
  const [position, setPosition] = createSignal<{ x: number; y: number } | null>(null);
  let button: HTMLButtonElement | undefined;
  let menu: HTMLDivElement | undefined;

  const focusEntry = (index: number) => focusMenuItem(menu, index);

  function onOutside(event: PointerEvent) {
    const target = event.target as Node;
    if (menu?.contains(target) || button?.contains(target)) return;
    close(false);
  }

  function show() {
    setPosition(null);
    setOpen(true);
    document.addEventListener("pointerdown", onOutside, true);
    // Measured invisible first (it must not hide native surfaces before it has a place).
    requestAnimationFrame(() => {
      if (!menu || !button) return;
      const frame = button.closest(".orvane-panel") ?? button;
      const placed = placePopup(
        { width: MENU_WIDTH, height: menu.offsetHeight },
        rectOf(button),
        rectOf(frame),
        { width: window.innerWidth, height: window.innerHeight },
        surfaceRects(),
      );
      setPosition({ x: placed.x, y: placed.y });
      focusEntry(0);
    });
  }

  function close(returnFocus: boolean) {
    if (!open()) return;
    setOpen(false);
    document.removeEventListener("pointerdown", onOutside, true);
    if (returnFocus) button?.focus();
  }
  onCleanup(() => document.removeEventListener("pointerdown", onOutside, true));

  const onMenuKey = (event: KeyboardEvent) => handleMenuKey(event, menu, close);

  function run(action: () => void) {
    action();
    close(true);
  }

  const area = () => workingArea(canvasSize());

  return (
    <>
      <button
        ref={button}
        type="button"
        class="orvane-icon-button"
        title={t("arrange.button")}
        aria-label={t("arrange.button")}
        aria-haspopup="menu"
        aria-expanded={open()}
        onClick={() => (open() ? close(false) : show())}
        onKeyDown={(e) => {
          if (!open() && (e.key === "ArrowDown" || e.key === "Enter" || e.key === " ")) {
            e.preventDefault();
            show();
          }
        }}
      >
        <Icon name="layout" size={16} />
      </button>
      <Show when={open()}>
        <Portal>
          <div
            ref={menu}
            class="orvane-menu"
            role="menu"
            aria-label={t("arrange.menu")}
            data-native-placing={position() ? undefined : ""}
            style={{
              width: `${MENU_WIDTH}px`,
              left: `${position()?.x ?? 0}px`,
              top: `${position()?.y ?? 0}px`,
              visibility: position() ? "visible" : "hidden",
            }}
            onKeyDown={onMenuKey}
          >
            <Show when={undoSnapshot()}>
              <div role="group" aria-label={t("arrange.group.undo")}>
                <div class="orvane-menu-heading">{t("arrange.group.undo")}</div>
                <button type="button" role="menuitem" tabindex="-1" class="orvane-menu-item"
                  onClick={() => run(() => undoArrangement())}>
                  {t("arrange.undo")}
                </button>
              </div>
            </Show>
            <div role="group" aria-label={t("arrange.group.move")}>
              <div class="orvane-menu-heading">{t("arrange.group.move")}</div>
              <For each={MOVE_TARGETS}>
                {(target) => {
                  const feasible = () => targetRect(target, area()) !== null;
                  return (
                    <button type="button" role="menuitem" tabindex="-1" class="orvane-menu-item"
                      data-target={target}
                      aria-disabled={!feasible()}
                      title={feasible() ? undefined : t("arrange.unavailable")}
                      onClick={() => feasible() && run(() => snapPanel(props.panelId, target))}>
                      {t(TARGET_KEYS[target])}
                    </button>
                  );
                }}
              </For>
            </div>
            <div role="group" aria-label={t("arrange.group.fill")}>
              <div class="orvane-menu-heading">{t("arrange.group.fill")}</div>
              <For each={LAYOUTS}>
                {(layout) => {
                  const feasible = () => layoutIsFeasible(layout.id);
                  const current = () => currentLayout() === layout.id;
                  return (
                    <button type="button" role="menuitem" tabindex="-1" class="orvane-menu-item"
                      data-layout={layout.id}
                      aria-disabled={!feasible()}
                      aria-current={current() ? "true" : undefined}
                      title={feasible() ? undefined : t("arrange.unavailable")}
                      onClick={() => feasible() && run(() => applyLayout(props.panelId, layout.id))}>
                      <span>{t(LAYOUT_KEYS[layout.id])}</span>
                      <Show when={current()}>
                        <span class="orvane-menu-badge">{t("arrange.current")}</span>
                      </Show>
                    </button>
                  );
                }}
              </For>
            </div>
          </div>
        </Portal>
      </Show>
    </>
  );
}
