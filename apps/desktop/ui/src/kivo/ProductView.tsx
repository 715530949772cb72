// Products as a grid of cards with a quick add; an opened product shows its pictures, maker,
// reviews, stock, description and specifications.
import { createSignal, For, Show } from "solid-js";
import { IconText } from "../icons/icons";
import { addToCart } from "../cart/store";
import type { Item, DataPanel } from "../panels/types";
import { t } from "../i18n/translate";
import { money, stars } from "./format";
import { productImages, productSpecs, soldOut } from "./grid-views";
import { linkRefusal } from "../lib/link-check";
import { isObj, num, text, type Obj } from "../lib/read";

const dataOf = (i: Item) => (isObj(i.data) ? i.data : {}) as Obj;
const brandOf = (d: Obj) => text(d, "brand", "brand/name", "manufacturer", "manufacturer/name", "seller", "seller/name");
const earlierPrice = (d: Obj) => d.original_price ?? d.compare_at_price;
const reviews = (d: Obj) => num(d, "review_count", "reviews_count");
const images = (d: Obj) => productImages(d).filter((src) => !linkRefusal(src));

function Rating(props: { data: Obj }) {
  return (
    <Show when={num(props.data, "rating")}>
      {(r) => <span class="orvane-product-rating"><span class="orvane-kivo-stars">{stars(r())}</span> {r().toFixed(1)}</span>}
    </Show>
  );
}

function Price(props: { data: Obj }) {
  return (
    <div class="orvane-kivo-row orvane-product-price">
      <strong data-field="price">{money(props.data.price)}</strong>
      <Show when={earlierPrice(props.data) !== undefined}><s class="orvane-kivo-muted" data-field="earlier-price">{money(earlierPrice(props.data))}</s></Show>
    </div>
  );
}

function AddButton(props: { panel: DataPanel; item: Item }) {
  return (
    <button type="button" class="orvane-button" disabled={soldOut(dataOf(props.item))}
      onClick={(e) => {
        e.stopPropagation();
        addToCart(props.item.data, props.panel.serviceId, props.panel.title);
      }}>
      {t("product.quick_add")}
    </button>
  );
}

function ProductDetail(props: { panel: DataPanel; item: Item; onBack?: () => void }) {
  const d = () => dataOf(props.item);
  const [shown, setShown] = createSignal(0);
  const pictures = () => images(d());
  return (
    <article class="orvane-product-open" data-item-id={props.item.id}>
      <Show when={props.onBack}><button type="button" class="orvane-button" aria-label={t("common.back_arrow")} onClick={() => props.onBack?.()}><IconText text={t("common.back_arrow")} /></button></Show>
      <Show when={pictures().length > 0}>
        <img class="orvane-product-hero" src={pictures()[Math.min(shown(), pictures().length - 1)]} alt="" referrerpolicy="no-referrer" loading="lazy" />
        <Show when={pictures().length > 1}>
          <div class="orvane-product-thumbs">
            <For each={pictures()}>
              {(src, i) => (
                <button type="button" class="orvane-product-thumb" aria-pressed={i() === shown()} aria-label={t("product.picture", { current: i() + 1, total: pictures().length })} onClick={() => setShown(i())}>
                  <img src={src} alt="" referrerpolicy="no-referrer" loading="lazy" />
                </button>
              )}
            </For>
          </div>
        </Show>
      </Show>
      <h3>{text(d(), "title", "name", "label") ?? ""}</h3>
      <Show when={brandOf(d())}>{(b) => <span class="orvane-kivo-muted" data-field="brand">{t("product.by", { brand: b() })}</span>}</Show>
      <div class="orvane-kivo-row">
        <Rating data={d()} />
        <Show when={reviews(d()) !== undefined}><span class="orvane-kivo-muted" data-field="reviews">{t("product.reviews", { count: reviews(d())! })}</span></Show>
      </div>
      <Price data={d()} />
      <span data-field="stock" classList={{ "orvane-product-out": soldOut(d()), "orvane-product-in": !soldOut(d()) }}>
        {soldOut(d()) ? t("product.out_of_stock") : t("product.in_stock")}
      </span>
      <AddButton panel={props.panel} item={props.item} />
      <Show when={text(d(), "description", "summary", "details")}>
        {(about) => (
          <>
            <h4>{t("product.about")}</h4>
            <p class="orvane-kivo-text">{about()}</p>
          </>
        )}
      </Show>
      <Show when={productSpecs(d()).length > 0}>
        <h4>{t("product.specs")}</h4>
        <dl class="orvane-ride-facts orvane-product-specs">
          <For each={productSpecs(d())}>{([label, value]) => <><dt>{label}</dt><dd>{value}</dd></>}</For>
        </dl>
      </Show>
    </article>
  );
}

export function ProductView(props: { panel: DataPanel; items: Item[] }) {
  const [openId, setOpenId] = createSignal<string | null>(null);
  const opened = () => props.items.find((i) => i.id === openId());
  return (
    <div class="orvane-products">
      <Show when={opened()} fallback={
        <div class="orvane-product-grid">
          <For each={props.items}>
            {(item) => {
              const d = dataOf(item);
              return (
                // The title is the card's keyboard handle; a click anywhere else on the card opens it too.
                <div class="orvane-product-card" data-item-id={item.id} onClick={() => setOpenId(item.id)}>
                  <div class="orvane-product-media">
                    <Show when={images(d)[0]}>{(src) => <img src={src()} alt="" referrerpolicy="no-referrer" loading="lazy" />}</Show>
                    <Show when={soldOut(d)}><span class="orvane-kivo-badge">{t("product.out_of_stock")}</span></Show>
                  </div>
                  <Show when={brandOf(d)}>{(b) => <span class="orvane-kivo-muted orvane-product-brand">{b()}</span>}</Show>
                  <button type="button" class="orvane-product-title" onClick={(e) => { e.stopPropagation(); setOpenId(item.id); }}>{text(d, "title", "name", "label") ?? ""}</button>
                  <Rating data={d} />
                  <Price data={d} />
                  <AddButton panel={props.panel} item={item} />
                </div>
              );
            }}
          </For>
        </div>
      }>
        {(item) => <ProductDetail panel={props.panel} item={item()} onBack={() => setOpenId(null)} />}
      </Show>
    </div>
  );
}
