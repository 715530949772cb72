// The mini window's page over the fake bridge. It mounts when the test calls `__orvane.mount()`,
// so the test can set the bridge's answers (the handoff above all) first.
import "../../../src/fonts";
import "../../../src/styles.css";
import { render } from "solid-js/web";
import { PipPage } from "../../../src/minitv/PipPage";
import { installContextMenuGuard } from "../../../src/runtime/context-menu";
import { installFakeIpc } from "../../../src/runtime/fake-ipc";

const fake = installFakeIpc();
installContextMenuGuard();
let dispose: (() => void) | null = null;
Object.assign(window, {
  __orvane: {
    fake,
    mount: () => {
      dispose ??= render(() => <PipPage />, document.getElementById("pip-root")!);
    },
    unmount: () => {
      dispose?.();
      dispose = null;
    },
  },
});
