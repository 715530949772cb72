// The frame around a service's objects: the attribution line, then the cards in a region that
// carries the service's resolved theme. The theme may paint the background only once the line
// really shows the service's name and domain.
import { createEffect, createMemo, createSignal, type JSX, onCleanup, onMount, Show } from "solid-js";
import { rendererTranslate as rt } from "../i18n/renderer";
import { language } from "../i18n/language";
import { reducedMotion, serviceTheme } from "../preferences/preferences";
import { theme as appScheme } from "../lib/theme";
import type { ServiceMenu } from "./navigation";
import { NavBar, type Navigate } from "./NavViews";
import { watchAmbientFrame, type AmbientHandle } from "./ambient";
import { installChromeTokens } from "./frame-styles";
import { pageColour } from "./card-style";
import { toHex } from "./colour";
import { providerIdentity } from "../lib/provider-identity";
import { issueAttributionProof, resolveServiceTheme, type AttributionProof, type ResolvedTheme, type Scheme, type ThemeLevel } from "./theme";
import "./frame.css";

// Chrome inside and around frames (attribution, language and data strips) relies on these tokens.
if (typeof document !== "undefined") installChromeTokens();

export const NARROW_FRAME_PX = 420;

const ms = (value: string | undefined) => (value && /^\d+(\.\d+)?ms$/.test(value) ? Number.parseFloat(value) : 0);

/** The delay after mounting before ambient animation may start: the entrance with its stagger. */
export function settleDelayMs(resolved: ResolvedTheme): number {
  return ms(resolved.vars["--kivo-t-duration"]) + 8 * ms(resolved.vars["--kivo-t-stagger"]);
}

const hasAmbient = (resolved: ResolvedTheme) => Object.values(resolved.identity.ambient).some((word) => word !== "still");

export function ServiceFrame(props: {
  provider: unknown;
  theme: unknown;
  markSrc?: string;
  density?: "compact" | "comfortable" | "spacious";
  menu?: ServiceMenu;
  service?: string;
  onNavigate?: Navigate;
  /** Without the attribution line the service is not named, so its theme may not paint. */
  showAttribution?: boolean;
  /** Overrides of the app's scheme, the user's theme level and reduced motion. */
  scheme?: Scheme;
  level?: ThemeLevel;
  reducedMotion?: boolean;
  baseFontPx?: number;
  class?: string;
  children: JSX.Element;
}) {
  const identity = createMemo(() => providerIdentity(props.provider));
  const [proof, setProof] = createSignal<AttributionProof | undefined>();
  const showLine = () => props.showAttribution ?? true;
  let line: HTMLDivElement | undefined;
  createEffect(() => {
    identity();
    language();
    if (!showLine()) line = undefined;
    // Measured after the line has drawn, from the text it really shows.
    queueMicrotask(() => setProof(issueAttributionProof(identity(), line?.textContent ?? "")));
  });
  let region!: HTMLDivElement;
  const [width, setWidth] = createSignal<"narrow" | "regular">("regular");
  onMount(() => {
    if (typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(() => setWidth(region.getBoundingClientRect().width < NARROW_FRAME_PX ? "narrow" : "regular"));
    observer.observe(region);
    onCleanup(() => observer.disconnect());
  });
  const resolved = createMemo(() => {
    return resolveServiceTheme(props.theme, {
      scheme: props.scheme ?? appScheme(),
      level: props.level ?? serviceTheme(),
      attribution: proof(),
      reducedMotion: props.reducedMotion || reducedMotion(),
      // The page colour as the page shows it: it follows the theme attribute, which changes after the
      // theme signal does.
      chromeBackground: toHex(pageColour()),
      density: props.density,
      baseFontPx: props.baseFontPx,
      markSrc: props.markSrc,
    });
  });
  const name = () => identity()?.name ?? "";
  const brand = () => resolved().identity.brand;
  // One ambient registration per frame while its identity asks for any motion.
  let ambient: AmbientHandle | undefined;
  const ambientWanted = createMemo(() => hasAmbient(resolved()));
  createEffect(() => {
    if (ambientWanted() && !ambient) ambient = watchAmbientFrame(region, settleDelayMs(resolved()));
    else if (!ambientWanted() && ambient) {
      ambient.remove();
      ambient = undefined;
    }
  });
  onCleanup(() => ambient?.remove());
  return (
    <div ref={region} class={`orvane-service-frame${props.class ? ` ${props.class}` : ""}`} {...resolved().attrs} data-kivo-width={width()} style={resolved().vars}>
      <Show when={showLine()}>
      <div ref={line} class="orvane-chrome orvane-chrome-strip orvane-attribution"
        title={identity() ? rt("render.attribution.tooltip", { name: name(), domain: identity()!.domain }) : rt("render.attribution.unknown_tooltip")}>
        <Show when={identity()} fallback={rt("render.attribution.unknown")}>
          {(id) => (
            <>
              <span>{rt("render.attribution.from")} </span>
              <strong>{id().name}</strong>
              <Show when={id().name !== id().domain}><span class="orvane-kivo-muted"> · {id().domain}</span></Show>
            </>
          )}
        </Show>
        <Show when={resolved().report.surfacePainted}>
          <span class="orvane-kivo-chip" title={rt("render.attribution.themed_tooltip", { name: name() })}>{rt("render.attribution.themed", { name: name() })}</span>
        </Show>
      </div>
      </Show>
      <Show when={brand()}>
        {(b) => (
          <div class="orvane-brand-lockup" data-neutralised={b().neutralised ? "true" : undefined}>
            <span class="orvane-brand-emblem" data-halo={b().halo}>
              <Show when={b().halo !== "none"}><span class="orvane-brand-halo" aria-hidden="true" /></Show>
              <Show when={b().markSource === "proxy"} fallback={
                <span class="orvane-brand-monogram" title={rt("render.brand.monogram_tip", { service: name() })}>{b().monogram}</span>
              }>
                <img class="orvane-brand-mark" src={props.markSrc} alt="" referrerpolicy="no-referrer" />
              </Show>
            </span>
            <Show when={b().wordmark}>
              <span class="orvane-brand-wordmark" data-ink={b().ink} title={b().neutralised ? rt("render.brand.neutralised_tip") : undefined}>{b().wordmark}</span>
            </Show>
          </div>
        )}
      </Show>
      <Show when={props.menu && props.menu.count > 0 && props.onNavigate && resolved().report.surfacePainted}>
        <NavBar menu={props.menu!} service={props.service ?? name()} onNavigate={props.onNavigate!} />
      </Show>
      {props.children}
    </div>
  );
}
