import "./fonts";
import "./styles.css";
import { render } from "solid-js/web";
import { App } from "./app/App";
import { setRendererTranslate } from "./i18n/renderer";
import { translate } from "./i18n/translate";
import { installContextMenuGuard } from "./runtime/context-menu";

installContextMenuGuard();
// The object renderers read their texts through this hook; it must be in place before they render.
setRendererTranslate(translate);

const root = document.getElementById("root");
if (root) render(() => <App />, root);
