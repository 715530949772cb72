// The service views' panel kinds. The data views load with the first data or detail panel: the
// first frame does not need them.
import { lazy } from "solid-js";
import { registerPanelKind } from "../canvas/ui-state";
import { filterDataPanel } from "./family";

const DataView = lazy(() => import("./DataView").then((m) => ({ default: m.DataView })));

registerPanelKind("data", { body: DataView, filter: filterDataPanel });
registerPanelKind("detail", { body: DataView, filter: filterDataPanel });
