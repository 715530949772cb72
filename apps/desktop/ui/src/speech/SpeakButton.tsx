// "Read aloud" for a chat reply or a note: one button that starts reading its text and, while that
// text is being read, stops it.
import { createSignal, onCleanup } from "solid-js";
import { t } from "../i18n/translate";
import { speak, stop } from "./speech";
import { Icon } from "../icons/icons";
import "./speech.css";

/** Markdown marks read as noise: links keep their text, emphasis and heading marks go. */
export function speakableText(markdown: string): string {
  return markdown
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/[*_`#>~|]+/g, " ");
}

export function SpeakButton(props: { text: () => string }) {
  const [reading, setReading] = createSignal(false);
  onCleanup(() => {
    if (reading()) stop();
  });
  function toggle() {
    if (reading()) {
      stop();
      return;
    }
    setReading(true);
    void speak(speakableText(props.text()), { onEnd: () => setReading(false) });
  }
  return (
    <button type="button" class="orvane-speak-button" data-reading={reading() ? "true" : "false"}
      aria-pressed={reading()} title={reading() ? t("speech.stop") : t("speech.read_aloud")} onClick={toggle}>
      <Icon name={reading() ? "stop" : "speaker"} size={12} /> {reading() ? t("speech.speaking") : t("speech.read_aloud")}
    </button>
  );
}
