// Scope texts shared by the pairing dialog, the Plugins tab and the plugin panel. Kept apart from the
// dialog so that the panel, loaded at start, does not pull the dialog in with it.
import { DICTIONARIES, t, type TextKey } from "../i18n/translate";
import { scopeTextKey } from "./rules";

/** A known scope's text, else the scope as written. */
export function scopeLabel(scope: string): string {
  const key = scopeTextKey(scope);
  return key in DICTIONARIES.en ? t(key as TextKey) : scope;
}
