// Conversations with their fetched messages and a local composer; restaurants with their fetched
// menus (dishes go to the cart) and food orders.
import { createSignal, For, onMount, Show } from "solid-js";
import { IconText } from "../icons/icons";
import type { Item, DataPanel } from "../panels/types";
import { addToCart } from "../cart/store";
import { language } from "../i18n/language";
import { t } from "../i18n/translate";
import { KIVO_BASE_URL } from "../runtime/config";
import { getKivoDocument } from "./documents";
import { amountOf, dollars } from "./finance";
import { toMillis } from "./format";
import { isObj, list, num, text, type Obj } from "../lib/read";
import { filterForView, VIEW_FILTER_PATHS } from "./family";
import { newestFirst } from "./SocialView";

const PALETTE = ["#ef4444", "#f59e0b", "#22c55e", "#3b82f6", "#8b5cf6", "#ec4899", "#14b8a6", "#f97316"];
const ME = "me";

/** A colour picked from a fixed palette by a string hash, so a name keeps its colour. */
export function avatarColour(name: string): string {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (Math.imul(h, 31) + name.charCodeAt(i)) | 0;
  return PALETTE[Math.abs(h) % PALETTE.length]!;
}

/** "5m", "3h", "2d". */
export function shortAgo(ts: unknown, now = Date.now()): string {
  const ms = toMillis(ts);
  if (ms === undefined) return "";
  const m = Math.max(0, Math.floor((now - ms) / 60000));
  return m < 60 ? `${m}m` : m < 1440 ? `${Math.floor(m / 60)}h` : `${Math.floor(m / 1440)}d`;
}

const dataOf = (i: Item) => (isObj(i.data) ? i.data : {}) as Obj;

function Conversation(props: { panel: DataPanel; data: Obj; onBack: () => void }) {
  const [messages, setMessages] = createSignal<Obj[] | null>(null);
  const [draft, setDraft] = createSignal("");
  onMount(() => {
    const id = String(props.data.id ?? "");
    getKivoDocument(`${KIVO_BASE_URL}/${encodeURIComponent(props.panel.serviceId)}/kivo/v1/conversation/${encodeURIComponent(id)}`)
      .then((reply) => setMessages((isObj(reply) && Array.isArray(reply.messages) ? reply.messages : list(props.data, "messages")).filter(isObj)))
      .catch((err) => {
        console.warn("[chat] conversation fetch failed:", err);
        setMessages(list(props.data, "messages").filter(isObj));
      });
  });
  const send = () => {
    const body = draft().trim();
    if (!body) return;
    setMessages((m) => [...(m ?? []), { sender: ME, body, ts: Date.now() }]);
    setDraft("");
  };
  const ordered = () => [...(messages() ?? [])].sort((a, b) => (toMillis(a.ts) ?? 0) - (toMillis(b.ts) ?? 0));
  const members = () => list(props.data, "members").map((m) => (isObj(m) ? text(m, "name") : typeof m === "string" ? m : undefined)).filter(Boolean);
  return (
    <div class="orvane-conversation">
      <button type="button" class="orvane-button" aria-label={t("common.back_arrow")} onClick={() => props.onBack()}><IconText text={t("common.back_arrow")} /></button>
      <Show when={members().length > 0}><p class="orvane-dim">{t("chatpanel.members")}: {members().join(", ")}</p></Show>
      <Show when={messages()} fallback={<p class="orvane-dim">{t("chatpanel.loading")}</p>}>
        <Show when={ordered().length > 0} fallback={<p class="orvane-dim">{t("chatpanel.no_messages")}</p>}>
          <For each={ordered()}>
            {(m) => (
              <div class="orvane-chat-bubble" classList={{ "is-own": text(m, "sender", "author", "from") === ME }}>
                <span>{text(m, "body", "text") ?? ""}</span>
                <span class="orvane-kivo-muted">{shortAgo(m.ts)}</span>
              </div>
            )}
          </For>
        </Show>
      </Show>
      <div class="orvane-kivo-row">
        <input class="orvane-settings-search orvane-kivo-grow" value={draft()} aria-label={t("chatpanel.composer")} placeholder={t("chatpanel.composer")}
          onInput={(e) => setDraft(e.currentTarget.value)} onKeyDown={(e) => e.key === "Enter" && send()} />
        <button type="button" class="orvane-button" onClick={send}>{t("chatpanel.send")}</button>
      </div>
    </div>
  );
}

export function ChatView(props: { panel: DataPanel; items: Item[]; query?: string }) {
  const shown = () => filterForView(props.items, props.query ?? "", VIEW_FILTER_PATHS.chat);
  const [openId, setOpenId] = createSignal<string | null>(null);
  const opened = () => props.items.find((i) => i.id === openId());
  const name = (d: Obj) => text(d, "name", "conversation_name", "title") ?? "";
  return (
    <div class="orvane-chatpanel">
      <Show when={opened()} fallback={
        <Show when={!props.query || shown().length > 0} fallback={<p class="orvane-view-empty">{t("chatpanel.no_matches", { query: props.query ?? "" })}</p>}>
        <ul class="orvane-kivo-list">
          <For each={newestFirst(shown())}>
            {(item) => {
              const d = dataOf(item);
              const unread = num(d, "unread_count") ?? 0;
              return (
                <li class="orvane-kivo-card orvane-kivo-row orvane-chat-row" role="button" tabIndex={0} onClick={() => setOpenId(item.id)} onKeyDown={(e) => e.key === "Enter" && setOpenId(item.id)}>
                  <span class="orvane-kivo-initials" style={{ background: avatarColour(name(d)) }}>{name(d).slice(0, 2).toUpperCase()}</span>
                  <div class="orvane-kivo-grow">
                    <strong>{name(d)}</strong>
                    <p class="orvane-kivo-text orvane-kivo-muted">{text(d, "last_message", "last_message/body", "body", "text") ?? ""}</p>
                  </div>
                  <span class="orvane-kivo-muted">{shortAgo(d.ts)}</span>
                  <Show when={unread > 0}><span class="orvane-kivo-badge">{unread}</span></Show>
                </li>
              );
            }}
          </For>
        </ul>
        </Show>
      }>
        {(item) => <Conversation panel={props.panel} data={dataOf(item())} onBack={() => setOpenId(null)} />}
      </Show>
    </div>
  );
}

const ORDER_COLOURS: Record<string, string> = { delivered: "#22c55e", cancelled: "#ef4444" };

function Menu(props: { panel: DataPanel; restaurant: Obj; onBack: () => void }) {
  const [dishes, setDishes] = createSignal<Obj[] | null>(null);
  onMount(() => {
    const id = String(props.restaurant.id ?? "");
    getKivoDocument(`${KIVO_BASE_URL}/${encodeURIComponent(props.panel.serviceId)}/kivo/v1/restaurants/${encodeURIComponent(id)}/menu`)
      .then((reply) => setDishes((isObj(reply) && Array.isArray(reply.items) ? reply.items : isObj(reply) && Array.isArray(reply.menu) ? reply.menu : Array.isArray(reply) ? reply : []).filter(isObj)))
      .catch((err) => {
        console.warn("[food] menu fetch failed:", err);
        setDishes(list(props.restaurant, "menu").filter(isObj));
      });
  });
  const restaurantName = () => text(props.restaurant, "name", "label") ?? "";
  return (
    <div class="orvane-food-menu">
      <button type="button" class="orvane-button" aria-label={t("common.back_arrow")} onClick={() => props.onBack()}><IconText text={t("common.back_arrow")} /></button>
      <h3>{restaurantName()}</h3>
      <Show when={dishes()} fallback={<p class="orvane-dim">{t("food.loading_menu")}</p>}>
        <Show when={dishes()!.length > 0} fallback={<p class="orvane-dim">{t("food.no_menu")}</p>}>
          <ul class="orvane-kivo-list">
            <For each={dishes()!}>
              {(dish) => (
                <li class="orvane-kivo-row orvane-food-dish">
                  <span class="orvane-kivo-grow">{text(dish, "name", "title", "label") ?? ""}</span>
                  <span>{dollars(amountOf(dish.price), language())}</span>
                  <button type="button" class="orvane-button" onClick={() => addToCart({ ...dish, description: text(dish, "description"), restaurant: restaurantName() }, props.panel.serviceId, props.panel.title)}>
                    {t("product.quick_add")}
                  </button>
                </li>
              )}
            </For>
          </ul>
        </Show>
      </Show>
    </div>
  );
}

export function FoodView(props: { panel: DataPanel; items: Item[]; query?: string }) {
  const isOrder = (d: Obj) => d.kivo_type === "kivo:food_order" || (d.status !== undefined && d.total !== undefined);
  const shown = () => filterForView(props.items, props.query ?? "", VIEW_FILTER_PATHS.food);
  const restaurants = () => shown().filter((i) => !isOrder(dataOf(i)));
  const orders = () => newestFirst(shown().filter((i) => isOrder(dataOf(i))));
  const [tab, setTab] = createSignal<"restaurants" | "orders">(restaurants().length > 0 ? "restaurants" : "orders");
  const [openId, setOpenId] = createSignal<string | null>(null);
  const opened = () => restaurants().find((i) => i.id === openId());
  return (
    <div class="orvane-food">
      <Show when={opened()} fallback={
        <>
          <Show when={props.query && shown().length === 0}>
            <p class="orvane-view-empty">{t("food.no_matches", { query: props.query ?? "" })}</p>
          </Show>
          <div class="orvane-kivo-row orvane-finance-tabs" role="tablist">
            <button type="button" role="tab" aria-selected={tab() === "restaurants"} onClick={() => setTab("restaurants")}>{t("food.tab.restaurants", { count: restaurants().length })}</button>
            <button type="button" role="tab" aria-selected={tab() === "orders"} onClick={() => setTab("orders")}>{t("food.tab.orders", { count: orders().length })}</button>
          </div>
          <Show when={tab() === "restaurants"}>
            <ul class="orvane-kivo-list">
              <For each={restaurants()}>
                {(item) => {
                  const d = dataOf(item);
                  return (
                    <li class="orvane-kivo-card orvane-food-restaurant" role="button" tabIndex={0} onClick={() => setOpenId(item.id)} onKeyDown={(e) => e.key === "Enter" && setOpenId(item.id)}>
                      <strong>{text(d, "name", "label") ?? ""}</strong>
                      <span class="orvane-kivo-muted">{[text(d, "cuisine"), num(d, "rating") !== undefined ? `★ ${num(d, "rating")}` : undefined].filter(Boolean).join(" · ")}</span>
                    </li>
                  );
                }}
              </For>
            </ul>
          </Show>
          <Show when={tab() === "orders"}>
            <ul class="orvane-kivo-list">
              <For each={orders()}>
                {(item) => {
                  const d = dataOf(item);
                  const status = text(d, "status") ?? "";
                  return (
                    <li class="orvane-kivo-card orvane-kivo-row">
                      <span class="orvane-kivo-grow">{text(d, "restaurant/name") ?? ""}</span>
                      <span class="orvane-kivo-chip" style={{ "--chip": ORDER_COLOURS[status] ?? "#f59e0b" }}>{status}</span>
                      <strong data-field="total">{dollars(amountOf(d.total), language())}</strong>
                    </li>
                  );
                }}
              </For>
            </ul>
          </Show>
        </>
      }>
        {(item) => <Menu panel={props.panel} restaurant={dataOf(item())} onBack={() => setOpenId(null)} />}
      </Show>
    </div>
  );
}
