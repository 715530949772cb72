// Scope texts shared by the pairing dialog, the Plugins tab and the plugin panel. Kept apart from the
// dialog so that the panel, loaded at start, does not pull the dialog in with it.
import { DICTIONARIES, t, type TextKey } from "../i18n/translate";
import { actionTextKey, scopeTextKey } from "./rules";

/** A known scope's text, else the scope as written. */
export function scopeLabel(scope: string): string {
  const key = scopeTextKey(scope);
  return key in DICTIONARIES.en ? t(key as TextKey) : scope;
}

/** A known action's text, else the action id as written. */
export function actionLabel(action: string): string {
  const key = actionTextKey(action);
  return key in DICTIONARIES.en ? t(key as TextKey) : action;
}
