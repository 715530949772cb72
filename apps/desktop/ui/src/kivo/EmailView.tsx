// Messages newest first, unread ones marked; an opened message shows its sender, subject and body.
import { createSignal, For, Show } from "solid-js";
import { IconText, Icon } from "../icons/icons";
import type { Item } from "../panels/types";
import { language } from "../i18n/language";
import { t } from "../i18n/translate";
import { relativeTime, toMillis } from "./format";
import { isObj, text, type Obj } from "../lib/read";
import { newestFirst } from "./SocialView";

const WEEK_MS = 7 * 86400_000;

export const isUnread = (d: Obj) => d.read === false || d.unread === true;

/** Relative up to seven days, then the date. */
export function mailTime(ts: unknown, now = Date.now()): string {
  const ms = toMillis(ts);
  if (ms === undefined) return "";
  return now - ms <= WEEK_MS ? relativeTime(ts, now) : new Date(ms).toLocaleDateString(language(), { day: "numeric", month: "short" });
}

const sender = (d: Obj) => (isObj(d.from) ? (text(d.from, "name", "address") ?? "") : (text(d, "from") ?? ""));

export function EmailView(props: { items: Item[] }) {
  const [openId, setOpenId] = createSignal<string | null>(null);
  const opened = () => props.items.find((i) => i.id === openId());
  return (
    <div class="orvane-email">
      <Show when={opened()} fallback={
        <ul class="orvane-kivo-list">
          <For each={newestFirst(props.items)}>
            {(item) => {
              const d = (isObj(item.data) ? item.data : {}) as Obj;
              return (
                <li class="orvane-kivo-card orvane-email-row" classList={{ "is-unread": isUnread(d) }} data-item-id={item.id} role="button" tabIndex={0}
                  onClick={() => setOpenId(item.id)} onKeyDown={(e) => e.key === "Enter" && setOpenId(item.id)}>
                  <div class="orvane-kivo-row"><strong class="orvane-kivo-grow">{sender(d)}</strong><Show when={d.starred === true}><span class="orvane-kivo-starred"><Icon name="star" size={13} filled /></span></Show><span class="orvane-kivo-muted">{mailTime(d.ts)}</span></div>
                  <div class="orvane-kivo-title">{text(d, "subject") ?? ""}</div>
                  <p class="orvane-kivo-text orvane-kivo-muted">{(text(d, "body", "body_text", "content") ?? "").slice(0, 140)}</p>
                </li>
              );
            }}
          </For>
        </ul>
      }>
        {(item) => {
          const d = (isObj(item().data) ? item().data : {}) as Obj;
          return (
            <article class="orvane-email-open">
              <button type="button" class="orvane-button" aria-label={t("common.back_arrow")} onClick={() => setOpenId(null)}><IconText text={t("common.back_arrow")} /></button>
              <h3>{text(d, "subject") ?? ""}</h3>
              <div class="orvane-kivo-row"><strong>{sender(d)}</strong><Show when={isObj(d.from) && text(d.from, "address")}><span class="orvane-kivo-muted">{text(d.from, "address")}</span></Show><span class="orvane-kivo-muted">{mailTime(d.ts)}</span></div>
              <p class="orvane-kivo-text orvane-email-body">{text(d, "body", "body_text", "content") ?? ""}</p>
              <div class="orvane-kivo-row">
                <button type="button" class="orvane-button">{t("email.reply")}</button>
                <button type="button" class="orvane-button">{t("email.forward")}</button>
              </div>
            </article>
          );
        }}
      </Show>
    </div>
  );
}
