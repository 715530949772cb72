import { createEffect, createMemo, createSignal, For, on, onCleanup, onMount, Show } from "solid-js";
import { DEMO_CATALOGUE, serviceAccent } from "../canvas/catalogue";
import { language } from "../i18n/language";
import { t, type TextKey } from "../i18n/translate";
import { inShell, subscribeEvent } from "../runtime/ipc";
import { PAGE_EVENTS, sendPageEvent, submitQuery } from "../runtime/page-events";
import { STORAGE_KEYS, writeStored } from "../lib/storage";
import * as browse from "./browse";
import { messages, totalCost, totalTokens, type BrowserStep, type Message, type Phase, type Usage } from "./messages";
import { RichText } from "../shared/RichText";
import { SpeakButton } from "../speech/SpeakButton";
import { createTextDrop } from "./TextDrop";
import * as turn from "./turn";
import { CHAT_WIDTH, chatHidden, clearChat, setChatHidden, shownChatWidth, storedChatWidth } from "./view-state";
import { WORKSPACE_WIDTH, workspaceOpen } from "../canvas/ui-state";
import { InputBar } from "./InputBar";
import { Icon } from "../icons/icons";
import { holdSelection } from "../lib/hold-selection";

export const DEMO_SERVICES = Object.keys(DEMO_CATALOGUE).filter((id) => id !== "orvane");



const fmtNumber = (n: number) => new Intl.NumberFormat(language()).format(n);

function PhaseRow(props: { phase: Phase }) {
  return (
    <li class={`orvane-phase is-${props.phase.status}`} data-phase={props.phase.type}>
      <span class="orvane-phase-mark" aria-hidden="true">
        <Icon name={props.phase.status === "done" ? "check" : props.phase.status === "error" ? "close" : "dot"} size={12} />
      </span>
      <span class="orvane-phase-label">{t(props.phase.label, props.phase.labelParams)}</span>
      <Show when={props.phase.detail}>
        <span class="orvane-phase-detail">{props.phase.detail}</span>
      </Show>
    </li>
  );
}

function Trace(props: { phases: Phase[] }) {
  const settled = () => props.phases.every((p) => p.status === "done" || p.status === "error");
  return (
    <details class="orvane-trace" open={!settled()}>
      {/* The count says what it counts: a bare "Trace 2" under every short turn reads as a number
          that never moves on. */}
      <summary>
        {t("trace.title")}
        {" · "}
        <span class="orvane-trace-count">
          {props.phases.length === 1 ? t("trace.steps_one") : t("trace.steps", { count: props.phases.length })}
        </span>
      </summary>
      <ol>
        <For each={props.phases}>{(phase) => <PhaseRow phase={phase} />}</For>
      </ol>
    </details>
  );
}

function earlierUserText(messageId: string): { text: string; context?: string } | undefined {
  const list = messages();
  const at = list.findIndex((m) => m.id === messageId);
  for (let i = at - 1; i >= 0; i--) {
    const m = list[i]!;
    if (m.role === "user") return { text: m.content, ...(m.context ? { context: m.context } : {}) };
  }
  return undefined;
}

/** A user's line, with the material sent along folded under it. */
function UserText(props: { message: Message }) {
  const lines = () => (props.message.context ?? "").split("\n").length;
  return (
    <>
      <p class="orvane-msg-text">{props.message.content}</p>
      <Show when={props.message.context}>
        {(context) => (
          <details class="orvane-msg-context">
            <summary>{t("chat.context.attached", { n: lines() })}</summary>
            <pre>{context()}</pre>
          </details>
        )}
      </Show>
    </>
  );
}

function UsageLine(props: { usage: Usage; messageId: string }) {
  const u = () => props.usage;
  const provider = () => {
    const p = u().provider;
    if (!p) return undefined;
    if (p === "gemini") return { name: "Gemini", colour: "#4285F4" };
    if (p === "turbo") return { name: "Local", colour: "#76b900" };
    return { name: p.charAt(0).toUpperCase() + p.slice(1), colour: "var(--accent-default)" };
  };
  const count = (n: number | undefined, one: TextKey, many: TextKey) =>
    n === undefined ? undefined : n === 1 ? t(one) : t(many, { count: n });
  const services = () => u().services_called?.length;
  const searches = () => u().search_queries?.length;
  return (
    <div class="orvane-usage">
      <Show when={u().search_mode}>
        <span style={{ color: u().search_mode === "web" ? "#00C9DB" : "var(--accent-default)" }}>
          {u().search_mode === "web" ? "WEB" : "KIVO"}
        </span>
        {" · "}
      </Show>
      <Show when={provider()}>
        {(p) => (
          <>
            <span class="orvane-provider-badge" style={{ color: p().colour }}>
              {p().name}
            </span>
            <Show when={u().model && u().model !== u().provider}>{` · ${u().model}`}</Show>
            {" · "}
          </>
        )}
      </Show>
      <Show when={u().requested_model}>
        <span title={t("chat.usage.substituted_tip", { chosen: u().requested_model!, actual: u().model ?? "" })}>
          {t("chat.usage.substituted", { model: u().requested_model! })}
        </span>
        {" · "}
      </Show>
      <Show when={u().byok_fallback}>
        <span title={t("chat.usage.byok_fallback_tip")}>{t("chat.usage.byok_fallback")}</span>
        {" · "}
      </Show>
      <span>{t("chat.usage.tokens", { count: fmtNumber(u().total_tokens) })}</span>
      <Show when={(u().cost_usd ?? 0) > 0}>{` · $${u().cost_usd!.toFixed(6)}`}</Show>
      <Show when={u().response_time_ms !== undefined}>{` · ${(u().response_time_ms! / 1000).toFixed(1)}s`}</Show>
      <Show when={services() !== undefined}>
        {" · "}
        {count(services(), "chat.usage.services_one", "chat.usage.services")}{" "}
        <button
          type="button"
          class="orvane-link-button"
          onClick={() => {
            const again = earlierUserText(props.messageId);
            if (again) submitQuery(again);
          }}
        >
          {t("chat.usage.reopen")}
        </button>
      </Show>
      <Show when={u().result_count !== undefined}>{` · ${count(u().result_count, "chat.usage.results_one", "chat.usage.results")}`}</Show>
      <Show when={(u().pages_crawled ?? 0) > 0}>{` · ${count(u().pages_crawled, "chat.usage.pages_one", "chat.usage.pages")}`}</Show>
      <Show when={searches() !== undefined}>{` · ${count(searches(), "chat.usage.searches_one", "chat.usage.searches")}`}</Show>
    </div>
  );
}

const STEP_TEXT: Record<string, TextKey> = {
  running: "browse.step.running",
  ok: "browse.step.ok",
  error: "browse.step.error",
  not_run: "browse.step.not_run",
};

function StepRow(props: { step: BrowserStep }) {
  const s = () => props.step;
  const statusKey = () => (s().status === "error" && s().errorCode === "not_run" ? "not_run" : s().status);
  return (
    <li class={`orvane-step-row is-${statusKey()}`} aria-label={`${s().index}. ${s().tool} — ${t(STEP_TEXT[statusKey()]!)}`}>
      <span class="orvane-step-index">{s().index}</span>
      <span class="orvane-step-mark" aria-hidden="true">
        <Icon name={s().status === "running" ? "spinner" : s().status === "ok" ? "check" : statusKey() === "not_run" ? "minimize" : "close"} size={12} />
      </span>
      <span class="orvane-step-tool">{s().tool}</span>
      <span class="orvane-step-args" title={s().args}>
        {s().args}
      </span>
      <Show when={s().status !== "running" && s().result}>
        <span class="orvane-step-result" classList={{ "is-error": s().status === "error" && statusKey() !== "not_run" }}>
          {s().result}
        </span>
      </Show>
    </li>
  );
}

function TurnCard(props: { message: Message }) {
  const b = () => props.message.browser!;
  const running = () => b().status === "running";
  const action = () => browse.errorAction(b().errorCode);
  return (
    <div class="orvane-turn-card" data-status={b().status}>
      <div class="orvane-turn-title">
        {running() ? t("browse.turn.running") : t("browse.turn.title")}
        <Show when={running()}>
          <button type="button" class="orvane-button is-small" onClick={() => void browse.stop(b().chatId)}>
            {t("browse.stop")}
          </button>
        </Show>
      </div>
      <Show when={b().steps.length > 0} fallback={<Show when={running()}><p class="orvane-dim">{t("browse.turn.thinking")}</p></Show>}>
        <details class="orvane-turn-steps" open={running()}>
          <summary>
            {b().steps.length === 1 ? t("browse.steps.count_one") : t("browse.steps.count", { count: b().steps.length })}
          </summary>
          <ol>
            <For each={b().steps}>{(step) => <StepRow step={step} />}</For>
          </ol>
        </details>
      </Show>
      <Show when={b().status === "done"}>
        <RichText text={props.message.content || t("common.done")} />
        <Show when={b().model}>
          <div class="orvane-turn-footer">
            {t("browse.turn.footer", { model: b().model!, count: b().toolCalls ?? b().steps.length })}
          </div>
        </Show>
      </Show>
      <Show when={(b().status === "error" || b().status === "stopped") && b().errorCode}>
        <div class="orvane-turn-error" role={b().status === "error" ? "alert" : "status"}>
          <p>{b().errorCode === "no_keyring" ? t("byok.no_keyring") : t(`browse.error.${b().errorCode}` as TextKey)}</p>
          <Show when={b().errorCode === "keychain_unavailable"}>
            <p>{t("byok.unlock_hint")}</p>
          </Show>
          <Show when={action() === "open_keys"}>
            <button type="button" class="orvane-button is-small" onClick={() => sendPageEvent(PAGE_EVENTS.openSettings, { tab: "keys" })}>
              {t("browse.action.open_keys")}
            </button>
          </Show>
          <Show when={action() === "pick_model"}>
            <button type="button" class="orvane-button is-small" onClick={() => sendPageEvent(PAGE_EVENTS.openModelPicker)}>
              {t("browse.action.pick_model")}
            </button>
          </Show>
          {/* A missing key is said in the interface's language with its button; the core's English
              sentence adds nothing to it. */}
          <Show when={b().errorDetail && b().errorCode !== "stopped" && b().errorCode !== "busy" && b().errorCode !== "no_byok_key"}>
            <p class="orvane-dim">{b().errorDetail}</p>
          </Show>
        </div>
      </Show>
    </div>
  );
}

function MessageRow(props: { message: Message }) {
  const m = () => props.message;
  const isCurrent = () => turn.currentId() === m().id && turn.streaming();
  return (
    <div class={`orvane-msg is-${m().role}`} data-message-id={m().id} data-variant={m().variant}>
      <Show when={m().role === "assistant"}>
        <span class="orvane-orb" classList={{ "is-pulsing": isCurrent() }} aria-hidden="true" />
      </Show>
      <div class="orvane-msg-body">
        <Show when={m().role === "assistant" && (m().phases?.length ?? 0) > 0 && !m().browser}>
          <Trace phases={m().phases!} />
        </Show>
        <Show
          when={m().browser}
          fallback={
            <Show
              when={m().variant === "notice"}
              fallback={
                <Show
                  when={m().content !== "" || m().role === "user" || (m().phases?.length ?? 0) > 0}
                  fallback={
                    <div class="orvane-shimmer" aria-hidden="true">
                      <span />
                      <span />
                    </div>
                  }
                >
                  <Show when={m().role === "assistant"} fallback={<UserText message={m()} />}>
                    <RichText text={m().content} class="orvane-rich orvane-msg-text" />
                    <Show when={m().content.trim() !== "" && !isCurrent()}>
                      <SpeakButton text={() => m().content} />
                    </Show>
                  </Show>
                </Show>
              }
            >
              <p class="orvane-notice" role="status">
                <span class="orvane-notice-icon"><Icon name="info" size={14} /></span>
                {m().content}
              </p>
            </Show>
          }
        >
          <TurnCard message={m()} />
        </Show>
        <Show when={m().role === "assistant" && m().usage}>
          <UsageLine usage={m().usage!} messageId={m().id} />
        </Show>
      </div>
    </div>
  );
}

function BrowseBar() {
  const state = () => browse.chatState();
  const front = () => browse.frontBrowserPanel();
  const hostOf = (origin: string) => {
    try {
      return new URL(origin).host;
    } catch {
      return origin;
    }
  };
  const [resetError, setResetError] = createSignal<string | null>(null);
  return (
    <div class="orvane-browse-bar">
      <strong>{t("browse.bar.title")}</strong>
      <button type="button" class="orvane-button is-small" onClick={() => browse.toggle()}>
        {t("browse.bar.off")}
      </button>
      <Show
        when={state().origins.length > 0}
        fallback={
          <Show when={front()} fallback={<span class="orvane-dim">{t("browse.bar.will_open")}</span>}>
            {(panel) => {
              const host = () => (panel().browserUrl ? hostOf(panel().browserUrl!) : "");
              return (
                <label>
                  <input type="checkbox" checked={state().attachFocused} onChange={(e) => browse.setAttachFocused(e.currentTarget.checked)} />
                  {host() ? t("browse.bar.attach", { site: host() }) : t("browse.bar.attach_tab")}
                </label>
              );
            }}
          </Show>
        }
      >
        <span title={state().origins.join("\n")}>
          {state().origins.length === 1
            ? t("browse.bar.controlling", { site: hostOf(state().origins[0]!) })
            : t("browse.bar.controlling_more", { site: hostOf(state().origins[0]!), count: state().origins.length - 1 })}
        </span>
        <button
          type="button"
          class="orvane-button is-small"
          disabled={state().running}
          onClick={() => {
            setResetError(null);
            browse.reset().catch((err) => setResetError(t("browse.bar.reset_failed", { detail: String(err?.message ?? err) })));
          }}
        >
          {t("browse.bar.reset")}
        </button>
      </Show>
      <Show when={resetError()}>
        <span class="orvane-error-text">{resetError()}</span>
      </Show>
    </div>
  );
}

/**
 * The chat sidebar. It stays mounted while hidden, so a reply that arrives meanwhile still lands in
 * the conversation; only its input bar gives way to the floating one.
 */
export function ChatView() {
  const [width, setWidth] = createSignal(storedChatWidth());
  const [windowWidth, setWindowWidth] = createSignal(window.innerWidth);
  const onWindowResize = () => setWindowWidth(window.innerWidth);
  window.addEventListener("resize", onWindowResize);
  onCleanup(() => window.removeEventListener("resize", onWindowResize));
  // A busy engine can leave the window's last size without a resize event of its own (the column then
  // kept the width of a wider window and the canvas came out narrower than it should): the page's own
  // box changing says so too.
  if (typeof ResizeObserver !== "undefined") {
    const observer = new ResizeObserver(onWindowResize);
    observer.observe(document.documentElement);
    onCleanup(() => observer.disconnect());
  }
  const shownWidth = () => shownChatWidth(width(), windowWidth(), workspaceOpen() ? WORKSPACE_WIDTH : 0);
  const drop = createTextDrop();
  let list!: HTMLDivElement;

  // Any empty assistant message at the end is the reply the next events fill.
  createEffect(on(() => [messages().length, messages()[messages().length - 1]?.content], () => turn.adoptCurrentMessage()));

  onMount(() => {
    if (!inShell()) return;
    const stops = [
      subscribeEvent("agent:token", ({ payload }) => turn.onToken(payload)),
      subscribeEvent("agent:response", ({ payload }) => turn.onResponse(payload)),
      subscribeEvent("agent:action_result", ({ payload }) => turn.onActionResult(payload)),
      subscribeEvent("agent:searching", ({ payload }) => turn.onSearching(payload)),
      subscribeEvent("agent:discovering", ({ payload }) => turn.onDiscovering(payload)),
      subscribeEvent("agent:error", ({ payload }) => turn.onError(payload)),
    ];
    onCleanup(() => stops.forEach((stop) => stop()));
  });

  // Follow the bottom while the reader is near it.
  let nearBottom = true;
  const onScroll = () => {
    nearBottom = list.scrollHeight - list.scrollTop - list.clientHeight <= 120;
  };
  const lastLength = createMemo(() => {
    const last = messages()[messages().length - 1];
    return `${messages().length}:${last?.content.length ?? 0}:${last?.browser?.steps.length ?? 0}`;
  });
  createEffect(
    on(lastLength, () => {
      if (!nearBottom) return;
      requestAnimationFrame(() => requestAnimationFrame(() => (list.scrollTop = list.scrollHeight)));
    }),
  );
  onMount(() => {
    const observer = new ResizeObserver(() => {
      if (nearBottom) list.scrollTop = list.scrollHeight;
    });
    observer.observe(list);
    if (list.firstElementChild) observer.observe(list.firstElementChild);
    onCleanup(() => observer.disconnect());
  });

  function startResize(event: PointerEvent) {
    if (event.button !== 0) return;
    const grip = event.currentTarget as HTMLElement;
    const start = { x: event.clientX, w: shownWidth() };
    // The press would otherwise start a text selection that follows the pointer across the window.
    event.preventDefault();
    grip.setPointerCapture(event.pointerId);
    const stopSelecting = holdSelection();
    document.body.style.cursor = "col-resize";
    const move = (e: PointerEvent) =>
      setWidth(Math.max(CHAT_WIDTH.min, Math.min(CHAT_WIDTH.max, start.w - (e.clientX - start.x))));
    const up = () => {
      grip.removeEventListener("pointermove", move);
      grip.removeEventListener("pointerup", up);
      grip.removeEventListener("pointercancel", up);
      stopSelecting();
      document.body.style.cursor = "";
      writeStored(STORAGE_KEYS.chatWidth, String(width()));
    };
    grip.addEventListener("pointermove", move);
    grip.addEventListener("pointerup", up);
    grip.addEventListener("pointercancel", up);
  }


  return (
    <aside
      class="orvane-chat"
      data-tour="chat"
      aria-label={t("chat.title")}
      hidden={chatHidden()}
      style={{ width: `${shownWidth()}px` }}
      {...drop.handlers}
    >
      <div class="orvane-chat-resize" aria-hidden="true" onPointerDown={startResize} />
      <header class="orvane-chat-header">
        <span class="orvane-chat-title">{t("chat.title")}</span>
        <Show when={turn.streaming()}>
          <span class="orvane-dots" aria-hidden="true">
            <i />
            <i />
            <i />
          </span>
        </Show>
        <Show when={totalTokens() > 0}>
          <span class="orvane-chat-total">
            {t("chat.usage.tok", { count: fmtNumber(totalTokens()) })}
            <Show when={totalCost() > 0}>{` · $${totalCost().toFixed(4)}`}</Show>
          </span>
        </Show>
        <button type="button" class="orvane-icon-button" title={t("chat.clear")} aria-label={t("chat.clear")} onClick={clearChat}>
          <Icon name="clear" size={16} />
        </button>
        <button type="button" class="orvane-icon-button" title={t("chat.hide")} aria-label={t("chat.hide")} onClick={() => setChatHidden(true)}>
          <Icon name="hideSide" size={16} />
        </button>
      </header>
      <Show when={browse.isEnabled() && inShell()}>
        <BrowseBar />
      </Show>
      <div class="orvane-chat-list" ref={list} onScroll={onScroll} role="log" aria-live="polite">
        <div class="orvane-chat-inner">
          <Show
            when={messages().length > 0}
            fallback={
              <div class="orvane-chat-empty">
                <p>{t("chat.empty")}</p>
                <p class="orvane-dim">{t("chat.try_asking")}</p>
                <div class="orvane-chips">
                  <For each={DEMO_SERVICES}>
                    {(id) => (
                      <button
                        type="button"
                        class="orvane-chip"
                        style={{ "--chip": serviceAccent(id) }}
                        onClick={() => submitQuery({ text: t(`example.${id}.query` as TextKey) })}
                      >
                        {t(`example.${id}.label` as TextKey)}
                      </button>
                    )}
                  </For>
                </div>
              </div>
            }
          >
            <For each={messages()}>{(message) => <MessageRow message={message} />}</For>
          </Show>
        </div>
      </div>
      <Show when={!chatHidden()}>
        <InputBar />
      </Show>
      <Show when={drop.over()}>
        <div class="orvane-drop-overlay">
          <strong>{t("chat.drop.title")}</strong>
          <span>{t("chat.drop.hint")}</span>
        </div>
      </Show>
    </aside>
  );
}
