// The link chooser: asks how to open a link (read, browse, Mini TV for channels, external) while the
// dispatcher has one to ask about.
import { createSignal, For, onMount, Show } from "solid-js";
import { t, type TextKey } from "../i18n/translate";
import { isMac } from "../runtime/capability";
import { openLink, type LinkAction } from "../links/dispatch";
import { setLinkOpen } from "../preferences/preferences";
import { channelFromAddress } from "../links/channel";
import { linkToOpen, setLinkToOpen, type LinkToOpen } from "../overlays/ui-state";
import { Modal } from "../shared/Modal";
import "./dialogs.css";

type Choice = Exclude<LinkAction, "ask">;

interface Option {
  choice: Choice;
  label: TextKey;
  desc: TextKey;
}

/** The options offered for a link, in order; "external" is always last. */
export function chooserOptions(link: { url: string; readable: boolean }): Choice[] {
  return [
    ...(link.readable ? (["read"] as const) : []),
    "browse" as const,
    ...(channelFromAddress(link.url) ? (["minitv"] as const) : []),
    "external" as const,
  ];
}

const OPTIONS: Record<Choice, Option> = {
  read: { choice: "read", label: "link.choose.read", desc: "link.choose.read_desc" },
  browse: { choice: "browse", label: "link.choose.browse", desc: "link.choose.browse_desc" },
  minitv: { choice: "minitv", label: "minitv.watch", desc: "minitv.watch_desc" },
  external: { choice: "external", label: "link.choose.external", desc: "link.choose.external_hint" },
};

function ChooserDialog(props: { link: LinkToOpen }) {
  let box: HTMLDivElement | undefined;
  const [remember, setRemember] = createSignal(false);
  const [iconFailed, setIconFailed] = createSignal(false);
  const choices = () => chooserOptions(props.link);
  const main = () => choices().filter((c) => c !== "external");
  const options = () => (box ? [...box.querySelectorAll<HTMLElement>("[data-option]")] : []);

  function finish(choice: Choice | null) {
    const link = props.link;
    setLinkToOpen(null);
    if (link.returnFocus?.isConnected) link.returnFocus.focus();
    if (!choice) return;
    if (remember() && (choice === "read" || choice === "browse")) setLinkOpen(choice);
    void openLink({ url: link.url, title: link.title, readable: link.readable }, choice);
  }

  onMount(() => options()[0]?.focus());

  function onKey(e: KeyboardEvent) {
    const move = (list: HTMLElement[], to: (at: number) => number) => {
      if (list.length === 0) return;
      e.preventDefault();
      const at = list.indexOf(document.activeElement as HTMLElement);
      list[((to(at) % list.length) + list.length) % list.length]!.focus();
    };
    switch (e.key) {
      case "ArrowDown":
        move(options(), (at) => at + 1);
        break;
      case "ArrowUp":
        move(options(), (at) => (at < 0 ? -1 : at - 1));
        break;
      case "Home":
        move(options(), () => 0);
        break;
      case "End":
        move(options(), () => -1);
        break;
      case "Tab": {
        const all = box ? [...box.querySelectorAll<HTMLElement>("[data-option], input")] : [];
        move(all, (at) => (e.shiftKey ? (at < 0 ? -1 : at - 1) : at + 1));
        break;
      }
    }
  }

  const shownTitle = () => props.link.title || props.link.domain || props.link.url;

  return (
    // Escape cancels wherever the focus is; another dialog over this one stops it on its own.
    <Modal blocker="link-open" onDismiss={() => finish(null)} escape="anywhere" ref={box} class="orvane-modal orvane-link-chooser" data-native-occluder
      aria-modal="true" label={t("link.choose.title")} onKeyDown={onKey}>
      <header class="orvane-link-chooser-head">
        <Show when={props.link.favicon && !iconFailed()}>
          <img src={props.link.favicon} alt="" width="16" height="16" onError={() => setIconFailed(true)} />
        </Show>
        <div>
          <strong>{shownTitle()}</strong>
          <div class="orvane-dim orvane-link-chooser-url">{props.link.url}</div>
        </div>
      </header>
      <For each={main()}>
        {(choice) => (
          <button type="button" class="orvane-link-option" data-option={choice} onClick={() => finish(choice)}>
            <strong>{t(OPTIONS[choice].label)}</strong>
            <span class="orvane-dim">{t(OPTIONS[choice].desc)}</span>
          </button>
        )}
      </For>
      <label class="orvane-link-chooser-remember" title={t("link.choose.remember_hint")}>
        <input type="checkbox" checked={remember()} onChange={(e) => setRemember(e.currentTarget.checked)} />
        {t("link.choose.remember")}
        <span class="orvane-dim"> {t("link.choose.remember_hint")}</span>
      </label>
      <button type="button" class="orvane-link-option is-quiet" data-option="external" onClick={() => finish("external")}>
        <strong>{t("link.choose.external")}</strong>
        <span class="orvane-dim">{t("link.choose.external_hint", { key: isMac() ? "Option" : "Alt" })}</span>
      </button>
    </Modal>
  );
}

export function LinkChooser() {
  return (
    <Show when={linkToOpen()} keyed>
      {(link) => <ChooserDialog link={link} />}
    </Show>
  );
}
