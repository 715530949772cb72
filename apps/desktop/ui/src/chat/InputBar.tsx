import { createSignal, For, onCleanup, onMount, Show } from "solid-js";
import { setStatus } from "../agent/status";
import { beginReloadTurn, failReload } from "../canvas/actions";
import { DEMO_CATALOGUE, serviceAccent } from "../canvas/catalogue";
import { clear as clearCanvas } from "../panels/panels";
import { Icon } from "../icons/icons";
import { t, type TextKey } from "../i18n/translate";
import { agentSendText } from "../runtime/api";
import { describeError } from "../runtime/capability";
import { inShell, subscribeEvent } from "../runtime/ipc";
import { onPageEvent, PAGE_EVENTS, type SubmitQueryDetail } from "../runtime/page-events";
import { readStored, STORAGE_KEYS, writeStored } from "../lib/storage";
import { ModelPicker } from "../shared/ModelPicker";
import { keepInView } from "../lib/keep-in-view";
import { demoMode } from "../preferences/preferences";
import { brandBadge, modelChoice, modelDisplayName, pickerModels, switchModel } from "../preferences/models";
import { runAgentAction } from "../synthesis/action";
import * as browse from "./browse";
import { draft, setDraft } from "./draft";
import { clearChat } from "./view-state";
import { addMessage, getMessage, messages } from "./messages";
import { searchMode, setSearchMode } from "./search-mode";
import {
  clearSelection,
  itemTitle,
  removeFromSelection,
  selection,
  selectionCount,
  setSelectionPopoverOpen,
  selectionPopoverOpen,
} from "../canvas/selection";
import { createTextDrop } from "./TextDrop";
import { gatewayChat } from "./gateway-chat";
import { onResponse, onSendFailed } from "./turn";
import { Modal } from "../shared/Modal";

const DEMO_SERVICES = Object.keys(DEMO_CATALOGUE).filter((id) => id !== "orvane");

export interface ChatSendOptions {
  /** The reply language for this message alone, instead of the interface language. */
  language?: string;
  /** Material the question is about (a tab's report). */
  context?: string;
  /** The panel whose Reload asked this question. */
  reloadOf?: string;
}

/**
 * Sends a chat message in the current mode: the user's line, an empty reply to fill, the command. A
 * context goes to the agent beside the text and shows folded under the user's line. A question with a
 * context (a tab's report, with its local addresses and page text) is neither a web search nor a
 * question for the services: it goes to the chat's model alone whatever the mode, services or none,
 * and later turns remember only the question.
 */
export async function sendChat(text: string, options: ChatSendOptions = {}): Promise<void> {
  const { language, context, reloadOf } = options;
  setStatus("thinking", { query: text });
  addMessage("user", text, undefined, context);
  const reply = addMessage("assistant", "");
  const endReload = reloadOf ? beginReloadTurn(reloadOf) : undefined;
  try {
    if (!inShell()) {
      const answer = await gatewayChat(text, language);
      onResponse({ text: answer.text, usage: answer.usage });
    } else {
      await agentSendText(text, context ? "chat" : searchMode(), "default", language, context, demoMode());
    }
    // The turn has ended: a Reload whose turn brought its panel no items fails now, with what the turn
    // said, instead of waiting for the refresh's time limit.
    if (reloadOf) failReload(reloadOf, getMessage(reply)?.content.trim() || undefined);
  } catch (err) {
    const detail = describeError(err);
    onSendFailed(detail);
    if (reloadOf) failReload(reloadOf, detail);
  } finally {
    endReload?.();
  }
}

export function InputBar() {
  const text = draft;
  const setText = setDraft;
  const [processing, setProcessing] = createSignal(false);
  const [focused, setFocused] = createSignal(false);
  const [hovered, setHovered] = createSignal(false);
  const [examplesOpen, setExamplesOpen] = createSignal(false);
  const [hint, setHint] = createSignal(false);
  const [pickerOpen, setPickerOpen] = createSignal(false);
  const [pendingSwitch, setPendingSwitch] = createSignal<string | null>(null);
  const [refusal, setRefusal] = createSignal<string | null>(null);
  const [modeOpen, setModeOpen] = createSignal(false);
  const [searching, setSearching] = createSignal(false);
  const [shaking, setShaking] = createSignal(false);
  const drop = createTextDrop();
  let languageOverride: string | undefined;
  // The context of a question that arrived by event; dropped once the field's text changes.
  let pendingContext: { text: string; context: string } | undefined;
  // The panel whose Reload sent the question that arrived by event, while the field still holds it.
  let pendingReload: { text: string; panelId: string } | undefined;
  // Questions that arrived by event while another was being sent or answered (a drawer's Ask pressed
  // during a reply): each goes in turn, with its own context and language, once the one before ended.
  const waitingQueries: SubmitQueryDetail[] = [];
  let takingQuery = false;
  function takeQuery(detail: SubmitQueryDetail) {
    takingQuery = true;
    setText(detail.text);
    const context = typeof detail.context === "string" ? detail.context.trim() : "";
    pendingContext = context ? { text: detail.text.trim(), context } : undefined;
    const panelId = typeof detail.panelId === "string" ? detail.panelId : "";
    pendingReload = panelId ? { text: detail.text.trim(), panelId } : undefined;
    const lang = typeof detail.language === "string" ? detail.language.trim() : "";
    languageOverride = lang || undefined;
    setTimeout(() => {
      takingQuery = false;
      void submit();
    }, 0);
  }
  let field!: HTMLInputElement;
  let browseSwitch: HTMLButtonElement | undefined;
  const timers: ReturnType<typeof setTimeout>[] = [];
  onCleanup(() => timers.forEach(clearTimeout));

  const browseOn = () => inShell() && browse.isEnabled();
  const modelName = () => {
    const id = modelChoice();
    if (id === "") return t("input.model.auto_fallback");
    return pickerModels().find((m) => m.id === id)?.name ?? modelDisplayName(id);
  };

  async function submit() {
    const value = text().trim();
    if (value === "" || processing()) return;
    setText("");
    setProcessing(true);
    // A question with material attached is about that material: it goes to the chat whatever the mode.
    const context = pendingContext?.text === value ? pendingContext.context : undefined;
    // A panel's Reload is that panel's chat turn, whatever Browse/Test and the selection say (and it
    // leaves both as they are).
    const reloadOf = pendingReload?.text === value ? pendingReload.panelId : undefined;
    try {
      if (context || reloadOf) {
        await sendChat(value, { language: languageOverride, context, reloadOf });
        setStatus("idle");
      } else if (browseOn()) {
        setStatus("thinking", { query: value });
        await browse.send(value);
        setStatus("idle");
      } else if (selectionCount() > 0) {
        addMessage("user", `${t("input.selection.prefix", { count: selectionCount() })} ${value}`);
        try {
          runAgentAction("ask", selection().map((e) => e.item), { customPrompt: value });
        } catch (err) {
          console.error("[orvane] context action error:", err);
        }
        clearSelection();
      } else {
        await sendChat(value, { language: languageOverride });
        setStatus("idle");
      }
    } finally {
      setProcessing(false);
      languageOverride = undefined;
      pendingContext = undefined;
      pendingReload = undefined;
      const next = waitingQueries.shift();
      if (next) takeQuery(next);
    }
  }

  function chooseModel(id: string) {
    setPickerOpen(false);
    if (id === modelChoice()) return;
    if (messages().length > 0) {
      setPendingSwitch(id);
      return;
    }
    void doSwitch(id, false);
  }

  async function doSwitch(id: string, fresh: boolean) {
    setPendingSwitch(null);
    setRefusal(null);
    await switchModel(id, fresh, {
      clearConversation: () => {
        clearChat();
        clearCanvas();
      },
      onRefused: (refused, reason) =>
        setRefusal(t("input.model.refused", { model: modelDisplayName(refused), id: refused, reason })),
    });
  }

  onMount(() => {
    // Only a window nobody has typed into yet: on a busy machine the user may already be in another field.
    timers.push(
      setTimeout(() => {
        const active = document.activeElement;
        if (!active || active === document.body) field?.focus();
      }, 300),
    );
    if (readStored(STORAGE_KEYS.examplesHintDismissed) !== "1") timers.push(setTimeout(() => setHint(true), 1500));
    const stops = [
      onPageEvent<SubmitQueryDetail>(PAGE_EVENTS.submitQuery, (detail) => {
        if (!detail || typeof detail.text !== "string") return;
        if (processing() || takingQuery) waitingQueries.push(detail);
        else takeQuery(detail);
      }),
      onPageEvent<{ text?: unknown }>(PAGE_EVENTS.prefillInput, (detail) => {
        if (typeof detail?.text !== "string") return;
        setText(detail.text);
        field?.focus();
      }),
      onPageEvent(PAGE_EVENTS.openModelPicker, () => {
        setPickerOpen(true);
        setModeOpen(false);
        setExamplesOpen(false);
      }),
    ];
    const onDocClick = (e: MouseEvent) => {
      const el = e.target as Element | null;
      if (!el?.closest?.("[data-examples-root]")) setExamplesOpen(false);
      if (!el?.closest?.("[data-mode-root]")) setModeOpen(false);
      if (!el?.closest?.("[data-selection-root]")) setSelectionPopoverOpen(false);
    };
    document.addEventListener("click", onDocClick);
    if (inShell()) {
      stops.push(
        subscribeEvent("agent:searching", () => setSearching(true)),
        subscribeEvent("agent:action_result", () => setSearching(false)),
        subscribeEvent("agent:response", () => setSearching(false)),
        subscribeEvent("agent:error", () => {
          setSearching(false);
          setShaking(true);
          timers.push(setTimeout(() => setShaking(false), 320));
        }),
      );
    }
    onCleanup(() => {
      stops.forEach((stop) => stop());
      document.removeEventListener("click", onDocClick);
    });
  });

  const glowing = () => focused() || hovered() || processing() || drop.over();
  const placeholder = () =>
    browseOn() ? t("browse.placeholder") : selectionCount() > 0 ? t("input.placeholder.selection") : t("input.placeholder");

  return (
    <div
      class="orvane-input-bar"
      data-tour="input"
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      {...drop.handlers}
    >
      <div class="orvane-input-glow" classList={{ "is-on": glowing() }} aria-hidden="true" />
      <Show when={refusal()}>
        <div class="orvane-input-notice" role="alert">
          <span>{refusal()}</span>
          <button type="button" class="orvane-icon-button" aria-label={t("common.close")} onClick={() => setRefusal(null)}>
            <Icon name="close" size={16} />
          </button>
        </div>
      </Show>
      {/* A line of the bar above the pill, so the chat's last message moves up for it instead of
          lying under it. */}
      <Show when={hint() && !examplesOpen() && !processing()}>
        <div class="orvane-input-hint-row">
          <span class="orvane-input-hint">{t("input.examples.hint")}</span>
        </div>
      </Show>
      <div
        class="orvane-input-pill"
        classList={{ "input-processing": processing(), "input-searching": searching(), "panel-error-shake": shaking() }}
        onClick={(e) => {
          const target = e.target as Element;
          if (target.closest("input, [role=dialog]")) return;
          const button = target.closest("button");
          if (!button && target.closest("[role=menu]")) return;
          // A chip pressed with the mouse hands the keys back to the field (once its menu, if it opened
          // one, is closed); a chip reached with the keyboard (a click with no detail) keeps the focus.
          if (button && (e.detail === 0 || examplesOpen() || modeOpen() || pickerOpen() || selectionPopoverOpen() ||
            browse.noticeFor() !== null)) return;
          field.focus();
        }}
      >
        <div class="orvane-input-examples" data-examples-root>
          <button
            type="button"
            class="orvane-icon-button"
            aria-label={t("input.examples.heading")}
            aria-expanded={examplesOpen()}
            onClick={() => {
              setExamplesOpen(!examplesOpen());
              setHint(false);
              writeStored(STORAGE_KEYS.examplesHintDismissed, "1");
            }}
          >
            <Icon name="sparkle" size={16} />
          </button>
          <Show when={examplesOpen()}>
            <div class="orvane-popover orvane-examples-menu" role="menu" data-native-occluder ref={keepInView}>
              <div class="orvane-popover-heading">{t("input.examples.heading")}</div>
              <For each={DEMO_SERVICES}>
                {(id) => (
                  <button
                    type="button"
                    role="menuitem"
                    class="orvane-chip"
                    style={{ "--chip": serviceAccent(id) }}
                    title={t("input.examples.ask", { query: t(`example.${id}.query` as TextKey) })}
                    onClick={() => {
                      setExamplesOpen(false);
                      window.dispatchEvent(new CustomEvent(PAGE_EVENTS.submitQuery, { detail: { text: t(`example.${id}.query` as TextKey) } }));
                    }}
                  >
                    {t(`example.${id}.label` as TextKey)}
                  </button>
                )}
              </For>
            </div>
          </Show>
        </div>

        <Show when={selectionCount() === 0}>
          <button
            type="button"
            class="orvane-model-chip"
            data-tour="model"
            title={t("input.model.tip", { model: modelName() })}
            onClick={() => {
              setPickerOpen(!pickerOpen());
              setExamplesOpen(false);
            }}
          >
            <Show when={modelChoice() !== ""} fallback={t("input.model.auto")}>
              <span class="orvane-badge" style={{ background: brandBadge(modelChoice()).colour, color: brandBadge(modelChoice()).ink }}>
                {brandBadge(modelChoice()).letter}
              </span>
            </Show>
          </button>
          <div class="orvane-mode-root" data-mode-root>
            <button
              type="button"
              class="orvane-mode-chip"
              data-tour="mode"
              aria-expanded={modeOpen()}
              onClick={() => {
                setModeOpen(!modeOpen());
                setPickerOpen(false);
                setExamplesOpen(false);
              }}
            >
              <span class="orvane-mode-dot" style={{ background: searchMode() === "web" ? "#00C9DB" : "var(--accent-default)" }} />
              {searchMode() === "web" ? t("input.mode.web") : t("input.mode.kivo")}
            </button>
            <Show when={modeOpen()}>
              <div class="orvane-popover orvane-mode-menu" role="menu" data-native-occluder ref={keepInView}>
                <button type="button" role="menuitemradio" aria-checked={searchMode() === "kivo"} onClick={() => { setSearchMode("kivo"); setModeOpen(false); }}>
                  <strong>{t("input.mode.kivo")}</strong> <span class="orvane-tag">{t("input.mode.default")}</span>
                  <span class="orvane-dim">{t("input.mode.kivo_desc")}</span>
                </button>
                <button type="button" role="menuitemradio" aria-checked={searchMode() === "web"} onClick={() => { setSearchMode("web"); setModeOpen(false); }}>
                  <strong>{t("input.mode.web")}</strong>
                  <span class="orvane-dim">{t("input.mode.web_desc")}</span>
                </button>
              </div>
            </Show>
          </div>
        </Show>

        <Show when={inShell()}>
          <button
            ref={browseSwitch}
            type="button"
            class="orvane-browse-switch"
            aria-pressed={browse.isEnabled()}
            aria-label={t("browse.toggle.aria")}
            title={browse.isEnabled() ? t("browse.toggle.on_tip") : t("browse.toggle.off_tip")}
            // The press leaves the keys where they are: its click gives them to the field or the notice,
            // and a key the engine delivers before the release would otherwise be lost on the switch.
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => browse.toggle()}
          >
            {t("browse.toggle.label")}
          </button>
        </Show>

        <Show when={selectionCount() > 0}>
          <div class="orvane-selection-root" data-selection-root>
            <button type="button" class="orvane-selection-chip" onClick={() => setSelectionPopoverOpen(!selectionPopoverOpen())}>
              {t("input.selection.count", { count: selectionCount() })}
            </button>
            <Show when={selectionPopoverOpen()}>
              <div class="orvane-popover orvane-selection-menu" data-native-occluder>
                <div class="orvane-popover-heading">{t("input.selection.title")}</div>
                <ul>
                  <For each={selection()}>
                    {(entry) => (
                      <li>
                        <span>{itemTitle(entry.item, t("common.untitled"))}</span>
                        <span class="orvane-dim">{entry.item.serviceId}</span>
                        <button type="button" class="orvane-icon-button" aria-label={t("input.selection.remove")} onClick={() => removeFromSelection(entry.itemId)}>
                          <Icon name="close" size={14} />
                        </button>
                      </li>
                    )}
                  </For>
                </ul>
                <button type="button" class="orvane-button is-small" onClick={() => clearSelection()}>
                  {t("input.selection.clear")}
                </button>
              </div>
            </Show>
          </div>
        </Show>

        <input
          ref={field}
          class="orvane-input-field"
          type="text"
          value={text()}
          placeholder={placeholder()}
          aria-label={placeholder()}
          disabled={processing()}
          onInput={(e) => setText(e.currentTarget.value)}
          onFocus={() => setFocused(true)}
          onBlur={() => setFocused(false)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void submit();
            }
          }}
        />
        <button
          type="button"
          class="orvane-send"
          disabled={processing() || text().trim() === ""}
          aria-label={searchMode() === "web" ? t("input.send.web") : t("input.send.kivo")}
          title={searchMode() === "web" ? t("input.send.web_tip") : t("input.send.kivo_tip")}
          onClick={() => void submit()}
        >
          <Icon name="arrowUp" size={16} />
        </button>
      </div>

      <Show when={drop.over()}>
        <div class="orvane-drop-overlay">{t("input.drop")}</div>
      </Show>

      <Show when={pickerOpen()}>
        <ModelPicker blocker="input-model-picker" onChoose={chooseModel} onClose={() => setPickerOpen(false)} />
      </Show>

      <Show when={pendingSwitch()}>
        {(id) => (
          <Modal blocker="input-model-switch" class="orvane-modal" data-native-occluder label={t("input.model.switch_title", { model: modelDisplayName(id()) })}>
            <h3>{t("input.model.switch_title", { model: modelDisplayName(id()) })}</h3>
            <div class="orvane-modal-actions">
              <button type="button" class="orvane-button" onClick={() => void doSwitch(id(), false)}>
                {t("input.model.keep")}
              </button>
              <button type="button" class="orvane-button" onClick={() => void doSwitch(id(), true)}>
                {t("input.model.fresh")}
              </button>
              <button type="button" class="orvane-button is-quiet" onClick={() => setPendingSwitch(null)}>
                {t("common.cancel")}
              </button>
            </div>
          </Modal>
        )}
      </Show>

      <Show when={browse.noticeFor()}>
        <BrowseNotice
          onAnswered={(byMouse) => {
            if (!byMouse) return browseSwitch?.focus();
            field.focus();
            field.setSelectionRange(field.value.length, field.value.length);
          }}
          onTyped={(key) => setText((now) => (key === "Backspace" ? now.slice(0, -1) : now + key))}
        />
      </Show>
    </div>
  );
}

// The notice before the chat may use the browser. It sends what pages show to the model's provider,
// so only a deliberate press turns it on: the notice itself has the keys as it appears (Turn on is a
// Tab or a click away), and what the user goes on typing, having clicked Browse before a question,
// goes to the chat field behind it.
// Answered, it hands the keys back: to the field after a press of the mouse, else to the Browse switch.
function BrowseNotice(props: { onAnswered: (byMouse: boolean) => void; onTyped: (key: string) => void }) {
  let notice!: HTMLDivElement;
  onMount(() => notice.focus());
  return (
    <Modal
      blocker="browse-notice"
      ref={notice}
      class="orvane-modal orvane-browse-notice"
      data-native-occluder
      label={t("browse.notice.title")}
      tabIndex={-1}
      onKeyDown={(e) => {
        if (e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return;
        // Space and Enter on a button the user has reached press it.
        const onButton = (e.target as Element).closest("button") !== null;
        if (onButton && (e.key === " " || e.key === "Enter")) return;
        if (e.key !== "Backspace" && [...e.key].length !== 1) return;
        e.preventDefault();
        props.onTyped(e.key);
      }}
    >
      <h3>{t("browse.notice.title")}</h3>
      <p>{t("browse.notice.provider")}</p>
      <p>{t("browse.notice.passwords")}</p>
      <p>{t("browse.notice.asks")}</p>
      <div class="orvane-modal-actions">
        <button type="button" class="orvane-button is-quiet" onClick={(e) => {
          browse.cancelNotice();
          props.onAnswered(e.detail > 0);
        }}>
          {t("common.cancel")}
        </button>
        <button type="button" class="orvane-button" onClick={(e) => {
          browse.acceptNotice();
          props.onAnswered(e.detail > 0);
        }}>
          {t("browse.notice.turn_on")}
        </button>
      </div>
    </Modal>
  );
}
