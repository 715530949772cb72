// Posts newest first, in two columns on wide panels; long posts fold, replies open the thread.
import { createSignal, For, onMount, Show } from "solid-js";
import { IconText } from "../icons/icons";
import type { Item, DataPanel } from "../panels/types";
import { t } from "../i18n/translate";
import { KIVO_BASE_URL } from "../runtime/config";
import { getKivoDocument } from "./documents";
import { compactCount, relativeTime, toMillis } from "./format";
import { linkRefusal } from "../lib/link-check";
import { observeWidth } from "./observe-width";
import { isObj, list, num, text, type Obj } from "../lib/read";

export const CLIP_CHARS = 240;

export const postBody = (d: Obj) => text(d, "body", "content", "text") ?? "";

/** Newest first; posts without a time keep their order after the dated ones. */
export function newestFirst<T extends { data: unknown }>(items: readonly T[]): T[] {
  const time = (i: T) => toMillis((i.data as Obj | undefined)?.ts) ?? -Infinity;
  return [...items].sort((a, b) => time(b) - time(a));
}

function images(d: Obj): string[] {
  const all = [...list(d, "images"), text(d, "image_url", "media_url", "thumbnail_url")].filter((s): s is string => typeof s === "string" && !linkRefusal(s));
  return [...new Set(all)].slice(0, 4);
}

function Post(props: { data: Obj; full?: boolean; onThread?: () => void }) {
  const [open, setOpen] = createSignal(false);
  const body = () => postBody(props.data);
  const long = () => !props.full && body().length > CLIP_CHARS;
  const pics = () => images(props.data);
  const count = (label: string, ...keys: string[]) => {
    const n = num(props.data, ...keys);
    return n === undefined ? undefined : `${label} ${compactCount(n)}`;
  };
  return (
    <article class="orvane-kivo-card orvane-post">
      <header class="orvane-kivo-row">
        <strong>{text(props.data, "author/display_name", "author/name") ?? ""}</strong>
        <Show when={isObj(props.data.author) && props.data.author.verified === true}><span title="✓">✓</span></Show>
        <Show when={text(props.data, "author/handle")}>{(h) => <span class="orvane-kivo-muted">{h()}</span>}</Show>
        <span class="orvane-kivo-muted">{relativeTime(props.data.ts)}</span>
      </header>
      <p class="orvane-kivo-text orvane-post-body" classList={{ "is-clipped": long() && !open() }}>{body()}</p>
      <Show when={long()}>
        <button type="button" class="orvane-link-button" aria-label={open() ? t("common.show_less") : t("common.read_more")}
          onClick={() => setOpen(!open())}><IconText text={open() ? t("common.show_less") : t("common.read_more")} /></button>
      </Show>
      <Show when={pics().length > 0}>
        <div class="orvane-post-images" data-count={pics().length}>
          <For each={pics()}>{(src) => <img src={src} alt="" referrerpolicy="no-referrer" loading="lazy" />}</For>
        </div>
      </Show>
      <div class="orvane-kivo-row">
        <For each={list(props.data, "tags").filter((x): x is string => typeof x === "string").slice(0, 4)}>{(tag) => <span class="orvane-kivo-chip">#{tag}</span>}</For>
      </div>
      <div class="orvane-kivo-row orvane-kivo-muted">
        <Show when={count("♥", "likes")}>{(c) => <span>{c()}</span>}</Show>
        <Show when={count("⟲", "reposts", "shares")}>{(c) => <span>{c()}</span>}</Show>
        <Show when={count("👁", "views")}>{(c) => <span>{c()}</span>}</Show>
        <Show when={props.onThread}>
          <button type="button" class="orvane-link-button" onClick={() => props.onThread?.()}>
            💬 {compactCount(num(props.data, "replies_count", "comments_count") ?? 0)}
          </button>
        </Show>
      </div>
    </article>
  );
}

function Thread(props: { panel: DataPanel; post: Obj; onBack: () => void }) {
  const [replies, setReplies] = createSignal<Obj[] | null>(null);
  onMount(() => {
    const id = String(props.post.thread_id ?? props.post.id ?? "");
    getKivoDocument(`${KIVO_BASE_URL}/${encodeURIComponent(props.panel.serviceId)}/kivo/v1/post/${encodeURIComponent(id)}/thread`)
      .then((reply: unknown) => setReplies((isObj(reply) && Array.isArray(reply.replies) ? reply.replies : []).filter(isObj).map((r, i) => ({ id: `reply-${i}`, ...r }))))
      .catch((err) => {
        console.warn("[thread] fetch error:", err);
        setReplies([]);
      });
  });
  return (
    <div class="orvane-thread">
      <button type="button" class="orvane-button" aria-label={t("common.back_arrow")} onClick={() => props.onBack()}><IconText text={t("common.back_arrow")} /></button>
      <Post data={props.post} full />
      <Show when={replies()} fallback={<p class="orvane-dim">{t("social.loading_replies")}</p>}>
        {(list) => (
          <Show when={list().length > 0} fallback={<p class="orvane-dim">{t("social.no_replies")}</p>}>
            <p class="orvane-dim">{t("social.thread_replies", { count: list().length })}</p>
            <div class="orvane-thread-replies"><For each={list()}>{(r) => <Post data={r} />}</For></div>
          </Show>
        )}
      </Show>
    </div>
  );
}

export function SocialView(props: { panel: DataPanel; items: Item[] }) {
  let host!: HTMLDivElement;
  const width = observeWidth(() => host);
  const wide = () => width() >= 480;
  const [thread, setThread] = createSignal<Obj | null>(null);
  const posts = () => newestFirst(props.items);
  return (
    <div ref={host} class="orvane-social">
      <Show when={thread()} fallback={
        <>
          <Show when={posts().length > 20}><p class="orvane-dim">{t("social.showing_posts", { count: posts().length })}</p></Show>
          <div class="orvane-social-posts" classList={{ "is-two-columns": wide() }}>
            <For each={posts()}>
              {(item) => <div class="orvane-item-wrap" data-item-id={item.id}><Post data={(isObj(item.data) ? item.data : {}) as Obj} onThread={() => setThread(item.data as Obj)} /></div>}
            </For>
          </div>
        </>
      }>
        {(post) => <Thread panel={props.panel} post={post()} onBack={() => setThread(null)} />}
      </Show>
    </div>
  );
}
