// What a data panel says about the language its service answered in, with translation through the
// gateway and a way back to the original wording.
import { createMemo, createSignal, Show } from "solid-js";
import { applyTranslatedItems, type Item, type Panel } from "../canvas/store";
import { t } from "../i18n/translate";
import { translateContent } from "../settings/preferences";
import { asContentLanguageReport, objectLang, objectNotice, reportNotice, requestTranslation, translationStamp, translationStatusText } from "./content-language";

const FAILED: Record<string, string> = {
  quota_exhausted: "language.failed.quota",
  elevated_service: "language.skipped.elevated_service",
  network: "language.failed.other",
  refused: "language.failed.other",
};

export function LanguageNotice(props: { panel: Panel; items: Item[]; showOriginal: boolean; onToggleOriginal: () => void }) {
  const report = createMemo(() => asContentLanguageReport(props.panel.language));
  const notice = createMemo(() => {
    const stamped = props.items.find((i) => translationStamp(i.data));
    return stamped ? objectNotice(stamped.data, report()) : reportNotice(report());
  });
  const [busy, setBusy] = createSignal(false);
  const [failure, setFailure] = createSignal("");
  const tip = () => [notice().tip, failure() || translationStatusText(report())].filter(Boolean).join(" · ");

  async function translateAll() {
    setBusy(true);
    setFailure("");
    try {
      const result = await requestTranslation({ serviceId: props.panel.serviceId, from: report()?.served ?? "und", objects: props.items.map((i) => i.data) });
      if (result.error) setFailure(t(FAILED[result.error] ?? "language.failed.other"));
      else applyTranslatedItems(props.panel.id, result.objects);
    } finally {
      setBusy(false);
    }
  }

  return (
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
        <Show when={notice().offerTranslation && translateContent() !== "never" && !failure()}>
          <button type="button" class="orvane-link-button" disabled={busy()} onClick={() => void translateAll()}>
            {busy() ? t("language.translating") : t("action.translate")}
          </button>
        </Show>
        <Show when={failure()}><span class="orvane-error-text">{failure()}</span></Show>
      </div>
    </Show>
  );
}

/** The translation bar of one card whose object is in another language than the reader's. */
export function CardLanguageBar(props: { panel: Panel; item: Item }) {
  const report = createMemo(() => asContentLanguageReport(props.panel.language));
  const notice = createMemo(() => objectNotice(props.item.data, report()));
  const ownLanguage = () => {
    const d = props.item.data as { lang?: unknown } | null;
    return typeof d?.lang === "string" && d.lang !== "";
  };
  const [busy, setBusy] = createSignal(false);
  const [failure, setFailure] = createSignal("");
  async function translateOne() {
    setBusy(true);
    try {
      const from = objectLang(props.item.data, report()) ?? "und";
      const result = await requestTranslation({ serviceId: props.panel.serviceId, from, objects: [props.item.data] });
      if (result.error) setFailure(t(FAILED[result.error] ?? "language.failed.other"));
      else applyTranslatedItems(props.panel.id, result.objects);
    } finally {
      setBusy(false);
    }
  }
  return (
    // Objects that only share the panel's language are covered by the panel's own line.
    <Show when={(ownLanguage() || notice().kind === "translated") && (notice().kind === "foreign" || notice().kind === "translated")}>
      <div class="orvane-chrome orvane-language-notice orvane-card-language" data-kind={notice().kind}>
        <span title={notice().tip} classList={{ "is-translated": notice().kind === "translated" }}>{notice().label}</span>
        <Show when={notice().offerTranslation && translateContent() !== "never" && !failure()}>
          <button type="button" class="orvane-link-button" disabled={busy()} onClick={() => void translateOne()}>
            {busy() ? t("language.translating") : t("action.translate")}
          </button>
        </Show>
        <Show when={failure()}><span class="orvane-error-text">{failure()}</span></Show>
      </div>
    </Show>
  );
}

