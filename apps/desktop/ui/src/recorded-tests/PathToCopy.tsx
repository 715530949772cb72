// A path the system could not open, for the user to copy.
import { createSignal } from "solid-js";
import { tt } from "./texts";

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
