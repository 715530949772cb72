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
import { MiniTvPlayer, type PlayerHandle, type PlayerStatus } from "./MiniTvPlayer";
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
    if (!player || !h) return;
    try {
      await invoke("pip_handoff_put", { snapshot: { v: 1, source: h.source, snapshot: player.snapshot(), timeIsKnown: h.timeIsKnown } });
    } catch {
      console.warn("[pip] could not hand the playhead back; the video will restart");
    }
  };

  // Asked to yield (the main window takes the video back): hand the playhead back, then stop. A video
  // that ended here has nothing left to stop: it stays on its last frame, and what it handed back
  // as it ended stands.
  const claim = new PlaybackClaim("pip", playbackClient("pip"), {
    teardown: async () => {
      if (ended) return;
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

  // The video played to its end here. The window goes on showing it ended, and the main window is
  // handed the end, so that Bring back, Return or closing this window brings it back ended.
  const onEnded = async () => {
    if (ended) return;
    ended = true;
    await handBack();
    await claim.stop();
  };
  // Played again after its end: this window plays it again, so it claims playback once more, and the
  // end it handed back no longer stands.
  const onStatusChange = (status: PlayerStatus) => {
    if (!ended || (status !== "playing" && status !== "stalled")) return;
    ended = false;
    void takeHandoff().catch(() => undefined);
    void claim.request();
  };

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
          // Once the video has been given up the stage stays dark; before that it says why it is empty.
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
            onStatusChange={onStatusChange}
            onEnded={() => void onEnded()}
          />
        </Show>
      </div>
    </div>
  );
}
