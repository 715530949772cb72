// Settings → Services: the KIVO services this build knows, with what each needs before it answers.
import { createSignal, For, Show } from "solid-js";
import { spawnBrowserPanel } from "../panels/browser";
import { t } from "../i18n/translate";
import { providerIdentity } from "../lib/provider-identity";
import { PAGE_EVENTS, sendPageEvent, submitQuery } from "../runtime/page-events";
import { authExplanation, forgetCatalog, hostOf, loadCatalog, readinessOf, type CatalogService } from "./catalog";
import { createLoader } from "./loader";

const READINESS_COLOURS: Record<string, string> = { ready: "#3DDC84", "needs-session": "#FFB020", demo: "#9B8AFB", unknown: "var(--text-dim)" };

function Row(props: { service: CatalogService }) {
  const s = () => props.service;
  const readiness = () => readinessOf(s());
  const host = () => hostOf(s().baseUrl);
  const count = () => s().endpointCount;
  const publisher = () => providerIdentity(s().publisher);
  const badges = () =>
    [
      s().source === "pelorin" && "connectors.kivo.badge.reference",
      s().source === "external" && "connectors.kivo.badge.external",
      s().endpoints.some((e) => e.supportsSearch) && "connectors.kivo.badge.searchable",
      s().demoOnly === true && "connectors.kivo.badge.demo_only",
    ].filter((b): b is string => !!b);
  const blocked = () => (readiness() === "needs-session" ? authExplanation(s().authKind) : undefined);
  const canOpenSite = () => /^https?:\/\//i.test(s().baseUrl);
  return (
    <li class="orvane-service-row" data-service-id={s().id}>
      <span class="orvane-service-dot" style={{ background: READINESS_COLOURS[readiness()] }} aria-hidden="true" />
      <div class="orvane-service-main">
        <strong>{s().name}</strong>
        <span class="orvane-dim">
          {s().category
            ? t("connectors.kivo.subtitle_category", { category: s().category, host: host(), count: count() })
            : t("connectors.kivo.subtitle", { host: host(), count: count() })}
        </span>
        <Show when={publisher()}>{(p) => <span class="orvane-dim">{t("connectors.kivo.published_by", { publisher: p().name, domain: p().domain })}</span>}</Show>
        <span class="orvane-service-badges"><For each={badges()}>{(b) => <span class="orvane-kivo-chip">{t(b)}</span>}</For></span>
        <Show when={blocked()}>{(b) => <p class="orvane-dim">{t(b().key, b().params)}</p>}</Show>
      </div>
      <span class="orvane-service-state">{t(`connectors.state.${readiness().replace("-", "_")}`)}</span>
      <Show when={readiness() !== "needs-session"} fallback={
        <Show when={canOpenSite()} fallback={<span class="orvane-dim">{t("connectors.no_action")}</span>}>
          <button type="button" class="orvane-link-button" onClick={() => {
            sendPageEvent(PAGE_EVENTS.closeSettings);
            spawnBrowserPanel(s().baseUrl);
          }}>{t("connectors.kivo.open_site")}</button>
        </Show>
      }>
        <button type="button" class="orvane-button" onClick={() => {
          sendPageEvent(PAGE_EVENTS.closeSettings);
          submitQuery({ text: t("connectors.kivo.ask", { service: s().name }) });
        }}>{t("connectors.kivo.open")}</button>
      </Show>
    </li>
  );
}

export function ServicesTab() {
  const [catalog, refetch] = createLoader(loadCatalog);
  const [query, setQuery] = createSignal("");
  const rows = () => {
    const q = query().trim().toLowerCase();
    return (catalog().data?.services ?? []).filter((s) => q === "" || s.name.toLowerCase().includes(q) || `kivo:${s.id}`.toLowerCase().includes(q));
  };
  const reload = () => {
    forgetCatalog();
    refetch();
  };
  return (
    <div class="orvane-settings-tab" data-tab="services">
      <header class="orvane-settings-section-head">
        <h3>{t("connectors.kivo.title", { count: catalog().data?.services.length ?? 0 })}</h3>
        <button type="button" class="orvane-button" onClick={reload}>{t("connectors.kivo.refresh")}</button>
      </header>
      <p class="orvane-dim">{t("connectors.kivo.body")}</p>
      <input class="orvane-settings-search" type="search" placeholder={t("connectors.kivo.search")} aria-label={t("connectors.kivo.search")}
        value={query()} onInput={(e) => setQuery(e.currentTarget.value)} />
      <Show when={catalog().error !== undefined}>
        <p class="orvane-error-text" role="alert">{(() => { const e = catalog().error; return e instanceof Error ? e.message : String(e); })()}</p>
        <button type="button" class="orvane-button" onClick={() => {
          setQuery("");
          reload();
        }}>{t("connectors.kivo.try_again")}</button>
      </Show>
      <Show when={!catalog().loading && catalog().data}>
        {(c) => (
          <>
            <Show when={c().legacy}><p class="orvane-dim">{t("connectors.kivo.legacy_notice")}</p></Show>
            <Show when={c().services.length === 0}>
              <p class="orvane-dim">
                {c().reached === false ? t("connectors.kivo.unreachable") : c().reached === true ? t("connectors.kivo.empty") : t("connectors.kivo.reach_unknown", { command: c().origin })}
              </p>
            </Show>
            <ul class="orvane-service-list"><For each={rows()}>{(s) => <Row service={s} />}</For></ul>
          </>
        )}
      </Show>
    </div>
  );
}
