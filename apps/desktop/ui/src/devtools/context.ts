// What the drawer hands its views: the tab, copying and asking with a toast, whether agents may
// read the tab, and the slow threshold.
import type { Issue } from "./types";

export interface DrawerContext {
  tabId: string;
  copy: (text: string, done?: string) => Promise<void>;
  ask: (text: string) => void;
  agents: () => boolean;
  slowMs: () => number;
  issues: () => Issue[];
  showRequest: (requestId: string) => void;
  showConsole: (seq: number) => void;
}
