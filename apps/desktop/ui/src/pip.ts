import "./fonts";
import "./styles.css";
import { render } from "solid-js/web";
import { createComponent } from "solid-js";
import { PipPage } from "./minitv/PipPage";
import { installContextMenuGuard } from "./runtime/context-menu";

installContextMenuGuard();
const root = document.getElementById("pip-root");
if (!root) throw new Error("pip.html is missing its #pip-root element");
render(() => createComponent(PipPage, {}), root);
