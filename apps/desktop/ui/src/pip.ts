import "./fonts";
import "./styles.css";
import { installContextMenuGuard } from "./runtime/context-menu";

// The mini window's player mounts into #pip-root; until then the page only guards its context menu.
installContextMenuGuard();
