// What a data panel says about the language its service answered in, with translation through the
// gateway and a way back to the original wording; and the same for one card.
import { createMemo, createSignal, For, Show, untrack } from "solid-js";
import { Icon } from "../icons/icons";
import { serviceLabel } from "../canvas/catalogue";
import { applyTranslatedItems } from "./panels";
import type { Item, DataPanel } from "../panels/types";
import { t } from "../i18n/translate";
import { submitQuery } from "../runtime/page-events";
import { translateContent } from "../preferences/preferences";
import {
  asContentLanguageReport,
  objectLang,
  objectNotice,
  reportNotice,
  requestTranslation,
  translationStamp,
  translationStatusText,
  languageName,
  type LanguageNotice as Notice,
  type TranslationTarget,
} from "./content-language";
import { chooserTargets, claimUnsupportedBanner } from "./language-choice";
import "./language.css";

const FAILED: Record<string, string> = {
  quota_exhausted: "language.failed.quota",
  elevated_service: "language.skipped.elevated_service",
  network: "language.failed.other",
  refused: "language.failed.other",
};

/** Translates objects of a panel through the gateway and puts the answers in place of the items. */
function createTranslator(panel: () => DataPanel) {
  const [busy, setBusy] = createSignal(false);
  const [failure, setFailure] = createSignal("");
  const run = async (from: string, objects: unknown[], to?: string) => {
    setBusy(true);
    setFailure("");
    try {
      const result = await requestTranslation({ serviceId: panel().serviceId, from, objects, ...(to ? { to } : {}) });
      if (result.error) setFailure(t(FAILED[result.error] ?? "language.failed.other"));
      else applyTranslatedItems(panel().id, result.objects);
    } finally {
      setBusy(false);
    }
  };
  return { busy, failure, run };
}

/** The list of other target languages: the service's own (asked of it) and machine translation. */
function TargetChooser(props: { targets: TranslationTarget[]; disabled: boolean; onChoose: (target: TranslationTarget) => void }) {
  const [open, setOpen] = createSignal(false);
  return (
    <span class="orvane-language-targets">
      <button type="button" class="orvane-link-button" aria-haspopup="menu" aria-expanded={open()} disabled={props.disabled}
        title={t("language.choose_target")} aria-label={t("language.choose_target")} onClick={() => setOpen(!open())}><Icon name="chevronDown" size={14} /></button>
      <Show when={open()}>
        <div class="orvane-language-target-list" role="menu">
          <For each={props.targets}>
            {(target) => (
              <button type="button" role="menuitem" data-via={target.via} onClick={() => {
                setOpen(false);
                props.onChoose(target);
              }}>
                {t(target.via === "service" ? "language.target_service" : "language.target_machine", { language: languageName(target.tag) })}
              </button>
            )}
          </For>
        </div>
      </Show>
    </span>
  );
}

/**
 * The chooser's targets for objects served in `from`, and what choosing one does: a service language
 * asks the service again in that language, a machine one translates the objects into it.
 */
function targetChoice(panel: () => DataPanel, from: () => string | undefined, objects: () => unknown[], translator: ReturnType<typeof createTranslator>) {
  const targets = createMemo(() => chooserTargets({ served: from(), contentLanguages: panel().contentLanguages }));
  const choose = (target: TranslationTarget) => {
    if (target.via === "machine") void translator.run(from() ?? "und", objects(), target.tag);
    else submitQuery({ text: t("language.ask_service_query", { service: serviceLabel(panel().serviceId), language: languageName(target.tag) }), language: target.tag });
  };
  return { targets, choose };
}

function TranslateControls(props: { notice: Notice; translator: ReturnType<typeof createTranslator>; onTranslate: () => void; targets?: TranslationTarget[]; onChoose?: (target: TranslationTarget) => void }) {
  return (
    <>
      <Show when={props.notice.offerTranslation && translateContent() !== "never" && !props.translator.failure()}>
        <button type="button" class="orvane-link-button" disabled={props.translator.busy()} onClick={() => props.onTranslate()}>
          {props.translator.busy() ? t("language.translating") : t("action.translate")}
        </button>
        <Show when={props.onChoose && props.targets && props.targets.length > 0}>
          <TargetChooser targets={props.targets!} disabled={props.translator.busy()} onChoose={(target) => props.onChoose!(target)} />
        </Show>
      </Show>
      <Show when={props.translator.failure()}><span class="orvane-error-text">{props.translator.failure()}</span></Show>
    </>
  );
}

export function LanguageNotice(props: { panel: DataPanel; items: Item[]; showOriginal: boolean; onToggleOriginal: () => void }) {
  const report = createMemo(() => asContentLanguageReport(props.panel.language));
  const notice = createMemo(() => {
    const stamped = props.items.find((i) => translationStamp(i.data));
    return stamped ? objectNotice(stamped.data, report()) : reportNotice(report());
  });
  const translator = createTranslator(() => props.panel);
  const tip = () => [notice().tip, translator.failure() || translationStatusText(report())].filter(Boolean).join(" · ");
  // Said once per service and run, when the panel is first shown.
  const banner = untrack(() => claimUnsupportedBanner(props.panel.serviceId, report()));
  const { targets, choose } = targetChoice(() => props.panel, () => report()?.served, () => props.items.map((i) => i.data), translator);
  return (
    <>
    <Show when={banner}>
      <div class="orvane-chrome orvane-chrome-strip orvane-language-banner" role="status">{reportNotice(report()).tip}</div>
    </Show>
    <Show when={notice().kind !== "none"}>
      <div class="orvane-chrome orvane-chrome-strip orvane-language-notice" data-kind={notice().kind}>
        <span title={tip()} classList={{ "is-translated": notice().kind === "translated" }}>
          {props.showOriginal ? t("language.original_wording") : notice().label}
        </span>
        <Show when={notice().canShowOriginal}>
          <button type="button" class="orvane-link-button" onClick={() => props.onToggleOriginal()}>
            {props.showOriginal ? t("language.show_translation") : t("language.show_original")}
          </button>
        </Show>
        <TranslateControls notice={notice()} translator={translator} targets={targets()} onChoose={choose}
          onTranslate={() => void translator.run(report()?.served ?? "und", props.items.map((i) => i.data))} />
      </div>
    </Show>
    </>
  );
}

/** The translation bar of one card whose object is in another language than the reader's. */
export function CardLanguageBar(props: { panel: DataPanel; item: Item }) {
  const report = createMemo(() => asContentLanguageReport(props.panel.language));
  const notice = createMemo(() => objectNotice(props.item.data, report()));
  const ownLanguage = () => {
    const d = props.item.data as { lang?: unknown } | null;
    return typeof d?.lang === "string" && d.lang !== "";
  };
  const translator = createTranslator(() => props.panel);
  const { targets, choose } = targetChoice(() => props.panel, () => objectLang(props.item.data, report()), () => [props.item.data], translator);
  return (
    // Objects that only share the panel's language are covered by the panel's own line.
    <Show when={(ownLanguage() || notice().kind === "translated") && (notice().kind === "foreign" || notice().kind === "translated")}>
      <div class="orvane-chrome orvane-language-notice orvane-card-language" data-kind={notice().kind}>
        <span title={notice().tip} classList={{ "is-translated": notice().kind === "translated" }}>{notice().label}</span>
        <TranslateControls notice={notice()} translator={translator} targets={targets()} onChoose={choose}
          onTranslate={() => void translator.run(objectLang(props.item.data, report()) ?? "und", [props.item.data])} />
      </div>
    </Show>
  );
}
