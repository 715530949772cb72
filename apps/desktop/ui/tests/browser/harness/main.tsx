// The main page as the shell would show it, over the fake bridge, with the stores reachable from
// the browser tests so that they can set up a canvas and then drive it with real input.
import "../../../src/fonts";
import "../../../src/styles.css";
import { render } from "solid-js/web";
import * as status from "../../../src/agent/status";
import { App } from "../../../src/app/App";
import * as actions from "../../../src/canvas/actions";
import * as store from "../../../src/canvas/store";
import * as ui from "../../../src/canvas/ui-state";
import { language, setLanguage } from "../../../src/i18n/language";
import { setRendererTranslate } from "../../../src/i18n/renderer";
import { DICTIONARIES, translate } from "../../../src/i18n/translate";
import { installContextMenuGuard } from "../../../src/runtime/context-menu";
import { installFakeIpc } from "../../../src/runtime/fake-ipc";

const fake = installFakeIpc();
installContextMenuGuard();
setRendererTranslate(translate);
Object.assign(window, { __orvane: { fake, status, actions, store, ui, language, setLanguage, DICTIONARIES } });
render(() => <App />, document.getElementById("root")!);
