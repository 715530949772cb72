// Everything of the Tests panel that loads on demand, as one module: one chunk for the page to fetch.
export { TestsPanel } from "./TestsPanel";
export { SidebarRow } from "./SidebarRow";
export { applyTestsEvent } from "./store";
