// The cart overlay: the products added from product and food views, by shop, with quantities.
import { For, Show } from "solid-js";
import { Icon } from "../icons/icons";
import { serviceAccent } from "../canvas/catalogue";
import { language } from "../i18n/language";
import { t } from "../i18n/translate";
import { linkRefusal } from "../lib/link-check";
import { cartByShop, cartCount, cartItems, cartTotal, clearCart, formatCartPrice, removeFromCart, setCartOpen, setQuantity } from "./store";
import { Modal } from "../shared/Modal";

export function CartOverlay() {
  const price = (value: number, currencies: string[]) => formatCartPrice(value, currencies, language());
  const allCurrencies = () => cartItems().map((i) => i.currency);
  return (
    <Modal blocker="cart" onDismiss={() => setCartOpen(false)} escape="anywhere" class="orvane-modal orvane-cart" data-native-occluder label={t("cart.title")}>
      <header class="orvane-settings-section-head">
        <h3>{t("cart.title")} <span class="orvane-dim">{cartCount() === 1 ? t("cart.items_one") : t("cart.items", { count: cartCount() })}</span></h3>
        <div class="orvane-kivo-row">
          <Show when={cartCount() > 0}>
            <button type="button" class="orvane-link-button" title={t("cart.clear_all_tip")} onClick={clearCart}>{t("cart.clear_all")}</button>
          </Show>
          <button type="button" class="orvane-icon-button" aria-label={t("cart.close")} title={t("cart.close")} onClick={() => setCartOpen(false)}><Icon name="close" size={16} /></button>
        </div>
      </header>
      <Show when={cartItems().length > 0} fallback={<p class="orvane-dim">{t("cart.empty")}</p>}>
        <For each={cartByShop()}>
          {(shop) => (
            <section class="orvane-cart-shop" style={{ "border-color": serviceAccent(shop.serviceId) }}>
              <h4 style={{ color: serviceAccent(shop.serviceId) }}>{shop.shopName} <span class="orvane-dim">({shop.items.reduce((n, i) => n + i.quantity, 0)})</span></h4>
              <For each={shop.items}>
                {(item) => (
                  <div class="orvane-cart-item" data-cart-item={item.productId}>
                    <Show when={item.image && !linkRefusal(item.image)} fallback={<span class="orvane-cart-thumb" aria-hidden="true">🛍</span>}>
                      <img class="orvane-cart-thumb" src={item.image} alt="" referrerpolicy="no-referrer" loading="lazy" />
                    </Show>
                    <span class="orvane-kivo-grow">{item.name}</span>
                    <span>{price(item.price * item.quantity, [item.currency])}</span>
                    <button type="button" class="orvane-icon-button" aria-label={t("cart.decrease")} title={t("cart.decrease")} onClick={() => setQuantity(item.id, item.quantity - 1)}><Icon name="minimize" size={14} /></button>
                    <span data-quantity>{item.quantity}</span>
                    <button type="button" class="orvane-icon-button" aria-label={t("cart.increase")} title={t("cart.increase")} onClick={() => setQuantity(item.id, item.quantity + 1)}><Icon name="plus" size={14} /></button>
                    <button type="button" class="orvane-icon-button" aria-label={t("cart.remove")} title={t("cart.remove")} onClick={() => removeFromCart(item.id)}><Icon name="close" size={14} /></button>
                  </div>
                )}
              </For>
              <p class="orvane-dim">{t("cart.subtotal", { amount: price(shop.subtotal, shop.items.map((i) => i.currency)) })}</p>
            </section>
          )}
        </For>
        <footer class="orvane-cart-footer">
          <strong data-cart-total>{t("cart.total", { amount: price(cartTotal(), allCurrencies()) })}</strong>
          <Show when={cartByShop().length > 1}><span class="orvane-dim">{t("cart.multi_shop", { count: cartByShop().length })}</span></Show>
          <button type="button" class="orvane-button" title={t("cart.checkout_tip")}>
            {cartCount() === 1 ? t("cart.checkout_one") : t("cart.checkout", { count: cartCount() })}
          </button>
        </footer>
      </Show>
    </Modal>
  );
}
