// The Tests panel: there is one; asking again brings it back.
import { addPanel, canvasEnvironment, findPlace, panels, panelSize, reopenPanel } from "../panels/panels";

export const testsPanelOpen = () => panels().some((p) => p.kind === "tests");

export function openTestsPanel(title: string): string {
  const existing = panels().find((p) => p.kind === "tests");
  if (existing) return reopenPanel(existing);
  const { preferred, minimum } = panelSize("tests");
  const box = findPlace(preferred, minimum);
  return addPanel({ id: `tests-${canvasEnvironment().now()}`, serviceId: "orvane:tests", title, kind: "tests", ...box });
}
