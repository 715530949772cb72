// The cart of this window (not saved): products added from product and food views, by shop.
import { createSignal } from "solid-js";
import { isObj, text } from "../lib/read";

export interface CartItem {
  id: string;
  productId: string;
  serviceId: string;
  shopName: string;
  name: string;
  price: number;
  currency: string;
  image?: string;
  quantity: number;
  data: unknown;
}

const [items, setItems] = createSignal<readonly CartItem[]>([]);
const [open, setOpen] = createSignal(false);
export const cartItems = items;
export const cartOpen = open;
export const setCartOpen = setOpen;
export const toggleCart = () => setOpen(!open());

export const cartCount = () => items().reduce((n, i) => n + i.quantity, 0);
export const cartTotal = () => items().reduce((sum, i) => sum + i.price * i.quantity, 0);

export function cartByShop(): { serviceId: string; shopName: string; items: CartItem[]; subtotal: number }[] {
  const shops = new Map<string, { serviceId: string; shopName: string; items: CartItem[]; subtotal: number }>();
  for (const item of items()) {
    const shop = shops.get(item.serviceId) ?? { serviceId: item.serviceId, shopName: item.shopName, items: [], subtotal: 0 };
    shop.items.push(item);
    shop.subtotal += item.price * item.quantity;
    shops.set(item.serviceId, shop);
  }
  return [...shops.values()];
}

const randomSuffix = () => Math.random().toString(36).slice(2, 6).padEnd(4, "0");

/** Adds a product; the same product of the same shop raises its quantity instead. */
export function addToCart(object: unknown, serviceId: string, shopName: string, now = Date.now()): void {
  const o = isObj(object) ? object : {};
  const productId = text(o, "id") ?? (typeof o.id === "number" ? String(o.id) : undefined) ?? text(o, "sku") ?? `${serviceId}-${now}`;
  const existing = items().find((i) => i.productId === productId && i.serviceId === serviceId);
  if (existing) {
    setQuantity(existing.id, existing.quantity + 1);
    return;
  }
  const price = o.price;
  const value = typeof price === "number" ? price : isObj(price) && typeof (price.value ?? price.amount) === "number" ? ((price.value ?? price.amount) as number) : 0;
  const currency = isObj(price) && typeof price.currency === "string" ? price.currency : "MXN";
  const images = Array.isArray(o.images) ? o.images.filter((x): x is string => typeof x === "string") : [];
  setItems((list) => [
    ...list,
    {
      id: `cart-${now}-${randomSuffix()}`,
      productId,
      serviceId,
      shopName,
      name: text(o, "title", "name", "label") ?? "Product",
      price: value,
      currency,
      image: text(o, "thumbnail_url", "image_url", "cover_url") ?? images[0],
      quantity: 1,
      data: object,
    },
  ]);
}

export function removeFromCart(id: string): void {
  setItems((list) => list.filter((i) => i.id !== id));
}

export function setQuantity(id: string, quantity: number): void {
  if (quantity <= 0) removeFromCart(id);
  else setItems((list) => list.map((i) => (i.id === id ? { ...i, quantity } : i)));
}

export function clearCart(): void {
  setItems([]);
}

/** Currency in the interface language when all items share one; else two decimals (and the code when the formatter refuses it). */
export function formatCartPrice(value: number, currencies: readonly string[], locale: string): string {
  const unique = [...new Set(currencies)];
  if (unique.length === 1) {
    try {
      return new Intl.NumberFormat(locale, { style: "currency", currency: unique[0] }).format(value);
    } catch {
      return `${value.toFixed(2)} ${unique[0]}`;
    }
  }
  return value.toFixed(2);
}
