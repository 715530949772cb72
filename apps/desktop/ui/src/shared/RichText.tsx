import { createEffect } from "solid-js";
import { routeLinkClick } from "../links/dispatch";
import { renderRichText, type RichTextOptions } from "./rich-text";

/** Model-written text, drawn by the small renderer (never as markup). */
export function RichText(props: { text: string; class?: string; options?: RichTextOptions }) {
  let host!: HTMLDivElement;
  createEffect(() => host.replaceChildren(renderRichText(props.text, routeLinkClick, document, props.options)));
  return <div ref={host} class={props.class ?? "orvane-rich"} />;
}
