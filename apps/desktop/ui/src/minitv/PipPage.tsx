// The mini window: takes the video the main window handed over, plays it while this surface owns
// playback, and can hand the playhead back.
import { createEffect, createSignal, onCleanup, onMount, Show } from "solid-js";
import { Icon } from "../icons/icons";
import { t } from "../i18n/translate";
import "./minitv.css";
import { applyReducedMotion, reducedMotion } from "../preferences/preferences";
import { invoke } from "../runtime/ipc";
import { playbackClient, takeHandoff } from "../runtime/playback";
import { PlaybackClaim } from "./claim";
import { MiniTvPlayer, type PlayerHandle } from "./MiniTvPlayer";
import { handoffIsCurrent, initialStateFromSnapshot, readHandoff, sourceTitle, type Handoff } from "./state";

export function PipPage() {
  const started = performance.now();
  const [handoff, setHandoff] = createSignal<Handoff | null>(null);
  const [message, setMessage] = createSignal<string | null>(null);
  const [playable, setPlayable] = createSignal(true);
  const [ready, setReady] = createSignal(false);
  const [pointerIn, setPointerIn] = createSignal(false);
  const [barFocused, setBarFocused] = createSignal(false);
  let player: PlayerHandle | null = null;
  let ended = false;
  // This window is a page of its own: the app's Reduce motion switch reaches it only through here.
  createEffect(() => applyReducedMotion(reducedMotion()));

  // Where this window's video stands, for the main window to resume from.
  const handBack = async () => {
    const h = handoff();
    if (!player || !h || ended) return;
    try {
      await invoke("pip_handoff_put", { snapshot: { v: 1, source: h.source, snapshot: player.snapshot(), timeIsKnown: h.timeIsKnown } });
    } catch {
      console.warn("[pip] could not hand the playhead back; the video will restart");
    }
  };

  // Asked to yield (the main window takes the video back): hand the playhead back, then stop.
  const claim = new PlaybackClaim("pip", playbackClient("pip"), {
    teardown: async () => {
      await handBack();
      setPlayable(false);
      setReady(false);
      player?.teardown();
      player = null;
    },
  });

  onMount(async () => {
    let taken: Handoff | null = null;
    try {
      taken = readHandoff(await takeHandoff());
    } catch {
      taken = null;
    }
    if (!taken) {
      setMessage(t("minitv.pip.nothing"));
      return;
    }
    if (!handoffIsCurrent(taken)) {
      setMessage(t("minitv.pip.stale"));
      return;
    }
    setHandoff(taken);
    void claim.request();
  });
  onCleanup(() => claim.dispose());

  const returnToMain = async () => {
    await handBack();
    await invoke("pip_close").catch(() => undefined);
  };

  return (
    <div class="orvane-pip" onPointerEnter={() => setPointerIn(true)} onPointerLeave={() => setPointerIn(false)}>
      <div
        class="orvane-pip-bar"
        classList={{ "is-hidden": ready() && !pointerIn() && !barFocused() }}
        data-orvane-drag-region
        onFocusIn={() => setBarFocused(true)}
        onFocusOut={() => setBarFocused(false)}
      >
        <span class="orvane-pip-title" data-orvane-drag-region>{sourceTitle(handoff()?.source) || "Orvane"}</span>
        <button type="button" class="orvane-pip-button" title={t("minitv.pip.return")} aria-label={t("minitv.pip.return_label")} onClick={() => void returnToMain()}>
          <Icon name="popIn" size={16} />
        </button>
        <button type="button" class="orvane-pip-button" title={t("minitv.pip.close")} aria-label={t("minitv.pip.close_label")} onClick={() => void invoke("pip_close").catch(() => undefined)}>
          <Icon name="close" size={16} />
        </button>
      </div>
      <div class="orvane-pip-stage">
        <Show
          when={handoff() && playable()}
          // Once the video has ended or been given up the stage stays dark; before that it says why it is empty.
          fallback={
            <Show when={!handoff()}>
              <Show when={message()} fallback={<p class="orvane-pip-message" role="status"><span class="orvane-player-spinner" aria-hidden="true" /> {t("minitv.pip.loading")}</p>}>
                <p class="orvane-pip-message">{message()}</p>
              </Show>
            </Show>
          }
        >
          <MiniTvPlayer
            source={handoff()!.source}
            presentation="compact"
            nativePip={false}
            initial={(() => {
              const h = handoff()!;
              const initial = initialStateFromSnapshot(h.snapshot);
              if (!h.timeIsKnown) delete initial.startAt;
              return initial;
            })()}
            onReady={(handle) => {
              player = handle;
              setReady(true);
              console.info(`[pip] handoff gap ${Math.round(performance.now() - started)}ms (kind=${handoff()!.source.kind}, resumed=${handoff()!.timeIsKnown})`);
            }}
            onEnded={() => {
              ended = true;
              void claim.stop();
            }}
          />
        </Show>
      </div>
    </div>
  );
}
