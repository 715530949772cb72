// Detail panels: one item of any panel (a data panel's, a synthesis's source, a page read), opened
// beside the panel it came from. The detail kind draws it with its data view.
import { t } from "../i18n/translate";
import { clipTitle } from "../lib/text";
import type { Box } from "../panels/geometry";
import type { Json } from "../panels/items";
import { addPanel, canvasEnvironment, findPlace, getPanel, idSuffix, panelSize } from "../panels/panels";
import type { Item } from "../panels/types";

export function spawnDetailPanel(item: Item, sourcePanelId?: string): string {
  const env = canvasEnvironment();
  const { preferred, minimum } = panelSize("detail");
  const source = sourcePanelId ? getPanel(sourcePanelId) : undefined;
  const win = env.windowSize();
  const box: Box = source
    ? {
        x: Math.min(source.x + source.width + 16, win.width - preferred.width - 20),
        y: source.y,
        ...preferred,
      }
    : findPlace(preferred, minimum);
  const data = (item.data ?? {}) as Json;
  const named = [data.title, data.label, data.headline, data.subject].find((v) => typeof v === "string" && v !== "");
  const title = typeof named === "string" ? clipTitle(named, 45, 48) : t("panel.detail");
  const now = env.now();
  return addPanel({ id: `panel-detail-${now}-${idSuffix()}`, serviceId: item.serviceId, title, items: [item], kind: "detail", ...box });
}
