// The workspace sidebar's Tests row: how many tests there are, or how many fail; opens the panel.
import { Show } from "solid-js";
import { failingCount, openPanel, testList, testsLoaded } from "./store";
import { t } from "../i18n/translate";
import { tt } from "./texts";
import { Icon } from "../icons/icons";

export function SidebarRow() {
  return (
    <section class="orvane-ws-group orvane-tests-ws" data-family="tests">
      <button type="button" class="orvane-ws-group-title" onClick={openPanel}>
        <span>{t("tests.title")}</span>
        <Show when={testsLoaded()}>
          <Show when={failingCount() > 0} fallback={<span class="orvane-ws-count">{testList().length}</span>}>
            <span class="orvane-ws-count is-failing" title={tt("tests.failing", { n: failingCount() })}><Icon name="failed" size={12} /> {failingCount()}</span>
          </Show>
        </Show>
      </button>
    </section>
  );
}
