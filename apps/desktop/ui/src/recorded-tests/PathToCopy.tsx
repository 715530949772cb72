// A path the system could not open, for the user to copy, and the line that says why beside the
// control that was pressed.
import { createSignal, onMount, Show } from "solid-js";
import { tt } from "./texts";
import type { TestsTextKey } from "../i18n/tests";
import { actionError } from "./run-state";

/** The failure of the press of control `at`, said beside it (and brought into view), if it failed. */
export function PressError(props: { at: string }) {
  const error = () => {
    const e = actionError();
    return e?.at === props.at ? e : undefined;
  };
  return (
    <Show when={error()} keyed>
      {(e) => {
        let line!: HTMLDivElement;
        onMount(() => line.scrollIntoView?.({ block: "nearest" }));
        return (
          <div ref={line} class="orvane-tests-error" role="alert" data-at={props.at}>
            <p>{tt(`tests.error.${e.key}` as TestsTextKey, { error: e.error })}</p>
            <Show when={e.path}>{(path) => <PathToCopy path={path()} />}</Show>
          </div>
        );
      }}
    </Show>
  );
}

export function PathToCopy(props: { path: string }) {
  const [copied, setCopied] = createSignal(false);
  let field!: HTMLInputElement;
  const copy = async () => {
    field.select();
    try {
      await navigator.clipboard.writeText(props.path);
    } catch {
      // The selected field is the fallback: Ctrl+C copies it.
      if (!document.execCommand("copy")) return;
    }
    setCopied(true);
  };
  return (
    <div class="orvane-tests-path">
      <input ref={field} readonly value={props.path} onFocus={(e) => e.currentTarget.select()} />
      <button type="button" class="orvane-button is-small" onClick={() => void copy()}>{tt(copied() ? "tests.path_copied" : "tests.copy_path")}</button>
    </div>
  );
}
