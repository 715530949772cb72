// The frame around a service's objects: the attribution line, then the cards in a region that
// carries the service's resolved theme. The theme may paint the background only once the line
// really shows the service's name and domain.
import { createEffect, createMemo, createSignal, type JSX, Show } from "solid-js";
import { rendererTranslate as rt } from "../i18n/renderer";
import { language } from "../i18n/language";
import { reducedMotion, serviceTheme } from "../settings/preferences";
import { theme as appScheme } from "../topbar/theme";
import type { ServiceMenu } from "./navigation";
import { NavBar, type Navigate } from "./NavViews";
import { issueAttributionProof, providerIdentity, resolveBrand, resolveServiceTheme, type AttributionProof } from "./theme";

export function ServiceFrame(props: {
  provider: unknown;
  theme: unknown;
  markSrc?: string;
  density?: "compact" | "comfortable" | "spacious";
  menu?: ServiceMenu;
  service?: string;
  onNavigate?: Navigate;
  children: JSX.Element;
}) {
  const identity = createMemo(() => providerIdentity(props.provider));
  const [proof, setProof] = createSignal<AttributionProof | undefined>();
  let line!: HTMLDivElement;
  createEffect(() => {
    identity();
    language();
    // Measured after the line has drawn, from the text it really shows.
    queueMicrotask(() => setProof(issueAttributionProof(identity(), line?.textContent ?? "")));
  });
  const resolved = createMemo(() => {
    const bg = typeof document !== "undefined" ? getComputedStyle(document.documentElement).getPropertyValue("--bg").trim() : "";
    return resolveServiceTheme(props.theme, {
      scheme: appScheme(),
      level: serviceTheme(),
      attribution: proof(),
      reducedMotion: reducedMotion(),
      chromeBackground: bg,
      density: props.density,
    });
  });
  const name = () => identity()?.name ?? "";
  const brand = createMemo(() => resolveBrand(props.theme, { level: serviceTheme(), attribution: proof(), serviceName: name() || (props.service ?? ""), markSrc: props.markSrc }).brand);
  return (
    <div class="orvane-service-frame" {...resolved().attrs} style={resolved().vars}>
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
      <Show when={brand()}>
        {(b) => (
          <div class="orvane-brand-lockup" data-neutralised={b().neutralised ? "true" : undefined}>
            <Show when={b().markSource === "proxy"} fallback={
              <span class="orvane-brand-monogram" title={rt("render.brand.monogram_tip", { service: name() })}>{b().monogram}</span>
            }>
              <img class="orvane-brand-mark" src={props.markSrc} alt="" referrerpolicy="no-referrer" />
            </Show>
            <Show when={b().wordmark}>
              <span class="orvane-brand-wordmark" title={b().neutralised ? rt("render.brand.neutralised_tip") : undefined}>{b().wordmark}</span>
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
