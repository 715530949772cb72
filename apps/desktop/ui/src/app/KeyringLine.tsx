// The window's one line while the keyring holds back the secrets typed into the restored tabs: what
// waits for them, and the Unlock that asks the keyring again. The core asks again only on this press.
import { Show } from "solid-js";
import { Icon } from "../icons/icons";
import { t } from "../i18n/translate";
import {
  dismissKeyringGone,
  keptSecretsUnlocking,
  keyringGone,
  keyringNotice,
  unlockKeptSecrets,
} from "../panels/kept-secrets";

export function KeyringLine() {
  return (
    <>
      <Show when={keyringGone() && !keyringNotice()}>
        <div class="orvane-keyring-line" role="status" data-state="gone">
          <Icon name="warning" size={14} />
          <span class="orvane-keyring-text">{t("keyring.gone")}</span>
          <button type="button" class="orvane-button" onClick={dismissKeyringGone}>
            {t("keyring.dismiss")}
          </button>
        </div>
      </Show>
      <Show when={keyringNotice()}>
        {(notice) => (
          <div class="orvane-keyring-line" role="status" data-state={notice()}>
            <Icon name="warning" size={14} />
            <span class="orvane-keyring-text">{t(notice() === "locked" ? "keyring.locked" : "keyring.unreadable")}</span>
            <button type="button" class="orvane-button" disabled={keptSecretsUnlocking()} aria-busy={keptSecretsUnlocking()}
              onClick={() => void unlockKeptSecrets()}>
              {t("keyring.unlock")}
            </button>
          </div>
        )}
      </Show>
    </>
  );
}
