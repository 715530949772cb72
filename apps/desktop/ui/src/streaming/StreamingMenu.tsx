// The Streaming menu: the streaming services, the other video sources the Mini TV can frame, and the
// sites the user has opened, each row saying how ready it is in the same words.
import { createMemo, createSignal, For, onCleanup, onMount, Show } from "solid-js";
import { Icon, IconText } from "../icons/icons";
import { spawnBrowserPanel } from "../panels/browser";
import { readVisited, VISITED_KEY, type VisitedSite } from "../panels/tabs";
import { Modal } from "../shared/Modal";
import { t, type TextKey } from "../i18n/translate";
import { embedProviders, type EmbedProvider } from "../minitv/embed";
import { streamingAppOpen } from "../runtime/api";
import { inShell } from "../runtime/ipc";
import { onPageEvent, PAGE_EVENTS, sendPageEvent } from "../runtime/page-events";
import { devStatus } from "../devmode-state/store";
import { channelFromAddress, openInMiniTv } from "../links/channel";
import { isMenuShortcut, setStreamingMenuOpen, streamingMenuOpen } from "./menu-state";
import { spawnStreamingPanel } from "./panels";
import { READY_COLOURS, readinessText, rowMatches, streamingRow, type StreamingRow } from "./rows";
import { serviceDomain, STREAMING_SERVICES } from "./services";
import { probeSessions, signInState, signInTone, TONE_COLOURS, type SessionResult } from "./session";
import "./streaming.css";

function badges(p: EmbedProvider): string[] {
  const out: string[] = [];
  if (p.liveCapable) out.push(t("connectors.minitv.badge.live"));
  if (p.audioOnly) out.push(t("connectors.minitv.badge.audio_only"));
  if (!p.timeApi || p.timeApi === "none") out.push(t("connectors.minitv.badge.restarts"));
  if (p.borrowedPlayerId) out.push(t("connectors.minitv.badge.may_break"));
  return out;
}

// Any link the Mini TV plays goes in any of these fields: a provider's video, a video file or a stream.
function LinkField(props: { provider?: string; onPlayed: () => void }) {
  const [text, setText] = createSignal("");
  const [error, setError] = createSignal<string | null>(null);
  let input!: HTMLInputElement;
  // Whoever pressed "Paste a link" types or pastes next: the field has the keys as it appears.
  onMount(() => input.focus());
  const play = () => {
    const channel = channelFromAddress(text().trim());
    if (!channel) {
      setError(props.provider ? t("connectors.minitv.not_single", { provider: props.provider }) : t("connectors.minitv.direct_refused"));
      return;
    }
    if (openInMiniTv(channel)) props.onPlayed();
  };
  const placeholder = () => (props.provider ? t("connectors.minitv.placeholder", { provider: props.provider }) : t("connectors.minitv.direct_placeholder"));
  return (
    <div class="orvane-connector-extra">
      <input ref={input} class="orvane-input" type="url" placeholder={placeholder()} aria-label={placeholder()}
        value={text()} onInput={(e) => setText(e.currentTarget.value)} onKeyDown={(e) => e.key === "Enter" && play()} />
      <button type="button" class="orvane-button is-small" onClick={play}>{t("connectors.minitv.play")}</button>
      <span class="orvane-dim">{t("connectors.minitv.link_hint")}</span>
      <Show when={error()}>{(e) => <p role="alert">{e()}</p>}</Show>
    </div>
  );
}

export function StreamingMenu() {
  const [search, setSearch] = createSignal("");
  const [table, setTable] = createSignal<EmbedProvider[] | null>(null);
  const [tableError, setTableError] = createSignal<string | null>(null);
  const [sessions, setSessions] = createSignal<SessionResult | null>(null);
  const [linkOpen, setLinkOpen] = createSignal<string | null>(null);
  const [appErrors, setAppErrors] = createSignal<Record<string, string>>({});
  const [sites, setSites] = createSignal<VisitedSite[]>([]);
  const [typed, setTyped] = createSignal("");
  let field: HTMLInputElement | undefined;

  const close = () => setStreamingMenuOpen(false);
  const loadTable = () => {
    setTableError(null);
    embedProviders().then(setTable, (err: unknown) => setTableError(err instanceof Error ? err.message : String(err)));
  };
  const opened = () => {
    setSearch("");
    setLinkOpen(null);
    setAppErrors({});
    setSites(readVisited());
    // At once, not after a delay: a late focus would pull the keys out of a link field opened meanwhile.
    queueMicrotask(() => field?.focus());
    if (!inShell()) return;
    if (!table() || tableError()) loadTable();
    void probeSessions(STREAMING_SERVICES.map(serviceDomain)).then(setSessions);
  };

  onMount(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isMenuShortcut(e)) {
        e.preventDefault();
        const next = !streamingMenuOpen();
        setStreamingMenuOpen(next);
        if (next) opened();
      } else if (e.key === "Escape" && streamingMenuOpen()) {
        close();
      }
    };
    window.addEventListener("keydown", onKey);
    const stop = onPageEvent(PAGE_EVENTS.openConnectors, () => {
      setStreamingMenuOpen(true);
      opened();
    });
    onCleanup(() => {
      window.removeEventListener("keydown", onKey);
      stop();
    });
  });

  // The list holds the services themselves, and each row works its state out inside: a row made again
  // whenever the provider table or the sign-in check answers would drop the link field open in it,
  // with what was typed there and the focus.
  const streamingRows = createMemo(() => STREAMING_SERVICES.filter((s) => rowMatches(s.name, `streaming:${s.id}`, search())));
  const claimed = () => new Set(STREAMING_SERVICES.flatMap((s) => s.minitv ?? []));
  const minitvRows = createMemo(() => (table() ?? []).filter((p) => !claimed().has(p.slug)).filter((p) => rowMatches(p.displayName, `minitv:${p.slug}`, search())));
  const siteRows = createMemo(() => sites().filter((s) => rowMatches(s.host, `browser:${s.host}`, search())));

  const openInside = (r: StreamingRow) => {
    spawnStreamingPanel(r.service.id, r.service.name);
    close();
  };
  const openWindow = (r: StreamingRow) => {
    streamingAppOpen(r.service.id).then(close, (err: unknown) =>
      setAppErrors({ ...appErrors(), [r.key]: t("connectors.streaming.app_failed", { service: r.service.name, error: err instanceof Error ? err.message : String(err) }) }),
    );
  };
  const openSite = (url: string) => {
    if (url.trim() === "") return;
    spawnBrowserPanel(url.trim());
    close();
  };
  const forgetSite = (host: string) => {
    const next = readVisited().filter((s) => s.host !== host);
    try {
      localStorage.setItem(VISITED_KEY, JSON.stringify(next));
    } catch {
      // The list is a convenience.
    }
    setSites(next);
  };
  const stateOf = (domain: string) => signInState(sessions(), domain);

  return (
    <Show when={streamingMenuOpen()}>
      <Modal blocker="connectors-menu" backdrop="orvane-connectors-backdrop" onDismiss={close} class="orvane-connectors" label={t("connectors.menu.title")}
        data-native-occluder onClick={(e) => e.stopPropagation()}>
        <header>
          <h2>{t("connectors.menu.title")}</h2>
          <span class="orvane-dim">{t("connectors.menu.subtitle")}</span>
          <span class="orvane-streaming-gap" />
          <button type="button" class="orvane-button is-small" data-action="devmode" onClick={() => {
            close();
            sendPageEvent(PAGE_EVENTS.openSettings, { tab: "developer" });
          }}>
            {t("connectors.menu.devmode", { state: devStatus()?.settings.enabled ? t("connectors.menu.on") : t("connectors.menu.off") })}
          </button>
          <button type="button" class="orvane-icon-button" aria-label={t("common.close")} onClick={close}><Icon name="close" size={16} /></button>
        </header>
        <input ref={field} class="orvane-input" type="search" placeholder={t("connectors.menu.search")} aria-label={t("connectors.menu.search")}
          value={search()} onInput={(e) => setSearch(e.currentTarget.value)} />

        <section data-section="streaming">
          <h3>{t("connectors.streaming.title", { count: streamingRows().length })}</h3>
          <p class="orvane-dim">{t("connectors.streaming.body")}</p>
          <Show when={sessions() && !sessions()!.available}>
            <p class="orvane-dim">{t("connectors.session.unavailable_note")} {(sessions() as { reason: string }).reason}</p>
          </Show>
          <Show when={tableError()}>
            {(e) => (
              <p role="alert">
                {t("connectors.streaming.registry_error", { error: e() })}{" "}
                <button type="button" class="orvane-button is-small" onClick={loadTable}>{t("connectors.kivo.try_again")}</button>
              </p>
            )}
          </Show>
          <For each={streamingRows()}>
            {(service) => {
              const signIn = () => stateOf(serviceDomain(service));
              const row = createMemo(() => streamingRow(service, table(), signIn()));
              const state = () => signIn().replaceAll("-", "_");
              const tone = () => signInTone(signIn());
              const rowBadges = () => [...new Set(row().providers.flatMap(badges))];
              return (
                <div class="orvane-connector-row" data-row={row().key}>
                  <i class="orvane-connector-dot" style={{ background: READY_COLOURS[row().readiness] }} />
                  <div>
                    <strong>{row().name}</strong> <span class="orvane-dim">{row().subtitle}</span>
                    <div class="orvane-dim">
                      {[readinessText(row().readiness), ...rowBadges()].join(" · ")} ·{" "}
                      <span class="orvane-session-state" data-tone={tone()} style={{ color: TONE_COLOURS[tone()] }}
                        title={t(`connectors.session.${state()}.detail` as TextKey)}>{t(`connectors.session.${state()}` as TextKey)}</span>
                    </div>
                  </div>
                  <div class="orvane-connector-actions">
                    <Show when={row().readiness === "needs-link"}>
                      <button type="button" class="orvane-button is-small" data-action="paste"
                        onClick={() => setLinkOpen(linkOpen() === row().key ? null : row().key)}>{t("connectors.minitv.paste")}</button>
                    </Show>
                    <button type="button" class="orvane-button is-small is-accent" data-action="inside" onClick={() => openInside(row())}>
                      {t("connectors.streaming.open_inside")}
                    </button>
                    <button type="button" class="orvane-button is-small" data-action="window" onClick={() => openWindow(row())}>
                      {t("connectors.streaming.open_window")}
                    </button>
                    <button type="button" class="orvane-link-button" data-action="site" onClick={() => openSite(service.home)}>
                      {t("connectors.streaming.open_site")}
                    </button>
                  </div>
                  <Show when={row().note || row().blocked || appErrors()[row().key]}>
                    <div class="orvane-connector-extra">
                      <Show when={row().note}><span class="orvane-dim">{row().note}</span></Show>
                      <Show when={row().blocked}><span>{row().blocked}</span></Show>
                      <Show when={appErrors()[row().key]}>{(e) => <p role="alert">{e()}</p>}</Show>
                    </div>
                  </Show>
                  <Show when={linkOpen() === row().key}>
                    <LinkField provider={row().name} onPlayed={close} />
                  </Show>
                </div>
              );
            }}
          </For>
        </section>

        <section data-section="minitv">
          <h3>{t("connectors.minitv.title", { count: minitvRows().length })}</h3>
          <p class="orvane-dim">{t("connectors.minitv.body")}</p>
          <For each={minitvRows()}>
            {(p) => (
              <div class="orvane-connector-row" data-row={`minitv:${p.slug}`}>
                <i class="orvane-connector-dot" style={{ background: READY_COLOURS["needs-link"] }} />
                <div>
                  <strong>{p.displayName}</strong> <span class="orvane-dim">{t("connectors.minitv.subtitle", { slug: p.slug })}</span>
                  <div class="orvane-dim">{[readinessText("needs-link"), ...badges(p)].join(" · ")}</div>
                </div>
                <div class="orvane-connector-actions">
                  <button type="button" class="orvane-button is-small" onClick={() => setLinkOpen(linkOpen() === p.slug ? null : p.slug)}>
                    {t("connectors.minitv.paste")}
                  </button>
                </div>
                <Show when={linkOpen() === p.slug}>
                  <LinkField provider={p.displayName} onPlayed={close} />
                </Show>
              </div>
            )}
          </For>
          <div class="orvane-connector-row" data-row="minitv:direct">
            <i class="orvane-connector-dot" style={{ background: READY_COLOURS["needs-link"] }} />
            <div>
              <strong>{t("connectors.minitv.direct")}</strong>
              <div class="orvane-dim">{readinessText("needs-link")} · {t("connectors.minitv.direct_subtitle")}</div>
            </div>
            <div class="orvane-connector-actions">
              <button type="button" class="orvane-button is-small" data-action="paste" onClick={() => setLinkOpen(linkOpen() === "minitv:direct" ? null : "minitv:direct")}>
                {t("connectors.minitv.paste")}
              </button>
            </div>
            <Show when={linkOpen() === "minitv:direct"}>
              <LinkField onPlayed={close} />
            </Show>
          </div>
        </section>

        <section data-section="browser">
          <h3>{t("connectors.browser.title", { count: siteRows().length })}</h3>
          <p class="orvane-dim">{t("connectors.browser.body")}</p>
          <div class="orvane-connector-extra">
            <input class="orvane-input" type="text" placeholder={t("connectors.browser.placeholder")} value={typed()}
              onInput={(e) => setTyped(e.currentTarget.value)} onKeyDown={(e) => e.key === "Enter" && openSite(typed())} />
            <button type="button" class="orvane-button is-small" onClick={() => openSite(typed())}>{t("connectors.browser.open")}</button>
            <Show when={channelFromAddress(typed().trim())}>
              {(channel) => (
                <button type="button" class="orvane-button is-small is-accent" data-action="watch" onClick={() => openInMiniTv(channel()) && close()}>
                  {t("connectors.minitv.watch")}
                </button>
              )}
            </Show>
          </div>
          <Show when={siteRows().length > 0} fallback={<p class="orvane-dim">{t("connectors.browser.empty")}</p>}>
            <For each={siteRows()}>
              {(s) => (
                <div class="orvane-connector-row" data-row={`browser:${s.host}`}>
                  <i class="orvane-connector-dot" style={{ background: READY_COLOURS.ready }} />
                  <div>
                    <strong>{s.host}</strong>{" "}
                    <span class="orvane-dim">{s.visits === 1 ? t("connectors.browser.once") : t("connectors.browser.times", { visits: s.visits })}</span>
                  </div>
                  <div class="orvane-connector-actions">
                    <button type="button" class="orvane-button is-small" onClick={() => openSite(s.url)}>{t("connectors.browser.open")}</button>
                    <button type="button" class="orvane-link-button" onClick={() => forgetSite(s.host)}>{t("connectors.browser.forget")}</button>
                  </div>
                </div>
              )}
            </For>
          </Show>
        </section>
        <p class="orvane-dim">
          {t("connectors.kivo.moved")}{" "}
          <button type="button" class="orvane-link-button" aria-label={t("connectors.kivo.open_settings")} onClick={() => {
            close();
            sendPageEvent(PAGE_EVENTS.openSettings, { tab: "services" });
          }}><IconText text={t("connectors.kivo.open_settings")} /></button>
        </p>
      </Modal>
    </Show>
  );
}
