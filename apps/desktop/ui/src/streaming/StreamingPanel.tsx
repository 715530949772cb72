// The body of a streaming panel: a header line, and the area over which the service's native
// surface is kept exactly, or hidden (with a placeholder) whenever anything of the page should show.
import { Show } from "solid-js";
import type { Box } from "../panels/geometry";
import { canvasSize, getPanel as getCanvasPanel, setPanelBox } from "../panels/panels";
import type { PanelOf } from "../panels/types";
import { t } from "../i18n/translate";
import { hostNativeSurface } from "../canvas/surface-host";
import { Badge } from "../shared/ModelPicker";
import { fillToggle } from "./geometry";
import { serviceById } from "./services";
import * as surface from "./surface";
import { Icon } from "../icons/icons";
import "./streaming.css";

export function StreamingPanel(props: { panel: PanelOf<"streaming"> }) {
  const id = props.panel.id;
  const serviceId = props.panel.streamingServiceId ?? "";
  const name = () => serviceById(serviceId)?.name ?? serviceId;
  let remembered: Box | null = null;
  const { shown, ref: hostRef } = hostNativeSurface(id, () => props.panel.minimized, {
    place: (rect) => void surface.mount(id, serviceId, rect),
    hide: () => surface.hide(id),
  });
  const fill = () => {
    const panel = getCanvasPanel(id);
    if (!panel) return;
    const box = { x: panel.x, y: panel.y, width: panel.width, height: panel.height };
    const next = fillToggle(box, canvasSize(), remembered);
    remembered = next.x === 0 && next.y === 0 && next.width === canvasSize().width ? box : null;
    setPanelBox(id, next);
  };

  return (
    <div class="orvane-streaming" data-streaming-panel={serviceId}>
      <div class="orvane-streaming-header">
        <Badge id={serviceId} size={20} />
        <strong>{name()}</strong>
        <span class="orvane-dim">{t("streaming.surface.inside")}</span>
        <span class="orvane-streaming-gap" />
        <button type="button" class="orvane-icon-button" disabled={!surface.tabId(id)}
          title={surface.tabId(id) ? t("devtools.open") : t("streaming.surface.devtools_waiting")}
          aria-label={t("devtools.open")} onClick={() => surface.toggleDevtools(id)}><Icon name="devtools" size={15} /></button>
        <button type="button" class="orvane-icon-button" title={t("streaming.surface.fill")} aria-label={t("streaming.surface.fill")}
          onClick={fill}><Icon name="expand" size={15} /></button>
      </div>
      <Show when={serviceById(serviceId)?.drm}>
        <p class="orvane-streaming-drm" role="note" data-error="drm">{t("video.error.drm")}</p>
      </Show>
      <div class="orvane-streaming-surface" ref={hostRef} data-surface-shown={shown() ? "true" : "false"}>
        <Show when={!shown() || surface.error(id)}>
          <div class="orvane-streaming-placeholder">
            <Show when={surface.error(id)} fallback={<span>{t("streaming.surface.paused", { service: name() })}</span>}>
              {(err) => (
                <p role="alert">
                  {t("streaming.surface.failed", { service: name() })} {err()}
                </p>
              )}
            </Show>
          </div>
        </Show>
      </div>
    </div>
  );
}
