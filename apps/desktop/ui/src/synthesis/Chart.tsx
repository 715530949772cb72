// Charts drawn as SVG from a specification: bars, lines, pie and doughnut.
import { For, Show } from "solid-js";
import { gridStep, PALETTE, shortValue, type ChartSpec, type ChartType } from "./detect";

const colourOf = (spec: ChartSpec, series: number, index: number) => {
  const ds = spec.datasets[series]!;
  if (spec.datasets.length === 1) return ds.colors?.[index] ?? ds.color ?? PALETTE[index % PALETTE.length]!;
  return ds.color ?? PALETTE[series % PALETTE.length]!;
};

function Bars(props: { spec: ChartSpec }) {
  const W = 360, H = 180, left = 32, bottom = 24, top = 12;
  const max = () => Math.max(1, ...props.spec.datasets.flatMap((d) => d.data));
  const step = () => gridStep(max());
  const ceiling = () => 1.05 * max();
  const ticks = () => {
    const out: number[] = [];
    for (let v = 0; v <= ceiling() + 1e-9; v += step()) out.push(v);
    return out;
  };
  const y = (v: number) => top + (H - top - bottom) * (1 - v / ceiling());
  const groupWidth = () => (W - left - 8) / Math.max(1, props.spec.labels.length);
  const barWidth = () => (groupWidth() * 0.7) / Math.max(1, props.spec.datasets.length);
  return (
    <svg viewBox={`0 0 ${W} ${H}`} class="orvane-chart-svg" role="img">
      <For each={ticks()}>
        {(v) => (
          <>
            <line x1={left} x2={W - 4} y1={y(v)} y2={y(v)} class="orvane-chart-grid" />
            <text x={left - 4} y={y(v) + 3} text-anchor="end" class="orvane-chart-tick">{shortValue(v)}</text>
          </>
        )}
      </For>
      <For each={props.spec.labels}>
        {(label, i) => (
          <>
            <For each={props.spec.datasets}>
              {(ds, s) => {
                const value = ds.data[i()] ?? 0;
                const x = left + 4 + i() * groupWidth() + groupWidth() * 0.15 + s() * barWidth();
                return (
                  <rect x={x} y={y(Math.max(0, value))} width={Math.max(1, barWidth() - 2)} height={Math.max(0, y(0) - y(Math.max(0, value)))}
                    fill={colourOf(props.spec, s(), i())} class="orvane-chart-bar" style={{ "animation-delay": `${(i() * props.spec.datasets.length + s()) * 50}ms` }}>
                    <title>{`${label} · ${ds.label} · ${shortValue(value)}`}</title>
                  </rect>
                );
              }}
            </For>
            <text x={left + 4 + (i() + 0.5) * groupWidth()} y={H - 8} text-anchor="middle" class="orvane-chart-tick">{label}</text>
          </>
        )}
      </For>
    </svg>
  );
}

function Lines(props: { spec: ChartSpec }) {
  const W = 360, H = 160, ml = 24, mr = 12, mt = 12, mb = 24;
  const values = () => props.spec.datasets.flatMap((d) => d.data);
  const lo = () => Math.min(0, ...values());
  const hi = () => Math.max(1, ...values());
  const x = (i: number) => ml + ((W - ml - mr) * i) / Math.max(1, props.spec.labels.length - 1);
  const y = (v: number) => mt + (H - mt - mb) * (1 - (v - lo()) / (hi() - lo() || 1));
  const path = (data: number[]) => data.map((v, i) => `${i === 0 ? "M" : "L"}${x(i).toFixed(1)},${y(v).toFixed(1)}`).join(" ");
  return (
    <svg viewBox={`0 0 ${W} ${H}`} class="orvane-chart-svg" role="img">
      <For each={props.spec.datasets}>
        {(ds, s) => (
          <>
            <Show when={props.spec.datasets.length === 1 && ds.data.length > 1}>
              <path d={`${path(ds.data)} L${x(ds.data.length - 1)},${y(lo())} L${x(0)},${y(lo())} Z`} fill={colourOf(props.spec, s(), 0)} opacity="0.15" />
            </Show>
            <path d={path(ds.data)} fill="none" stroke={colourOf(props.spec, s(), 0)} stroke-width="2" class="orvane-chart-line" />
          </>
        )}
      </For>
      <For each={props.spec.labels}>
        {(label, i) => <text x={x(i())} y={H - 8} text-anchor="middle" class="orvane-chart-tick">{label}</text>}
      </For>
    </svg>
  );
}

function Pie(props: { spec: ChartSpec; hole: boolean }) {
  const data = () => (props.spec.datasets[0]?.data ?? []).map((v) => Math.max(0, v));
  const total = () => data().reduce((a, b) => a + b, 0) || 1;
  const slices = () => {
    let angle = -Math.PI / 2;
    return data().map((v, i) => {
      const sweep = (2 * Math.PI * v) / total();
      const start = angle;
      angle += sweep;
      const r = 70;
      const p = (a: number) => `${(80 + r * Math.cos(a)).toFixed(2)},${(80 + r * Math.sin(a)).toFixed(2)}`;
      const d = sweep >= 2 * Math.PI - 1e-9
        ? `M80,10 A70,70 0 1,1 79.99,10 Z`
        : `M80,80 L${p(start)} A70,70 0 ${sweep > Math.PI ? 1 : 0},1 ${p(angle)} Z`;
      return { d, colour: colourOf(props.spec, 0, i), label: props.spec.labels[i] ?? "", percent: Math.round((100 * v) / total()) };
    });
  };
  return (
    <div class="orvane-chart-pie">
      <svg viewBox="0 0 160 160" class="orvane-chart-svg is-pie" role="img">
        <For each={slices()}>{(s) => <path d={s.d} fill={s.colour}><title>{`${s.label} ${s.percent}%`}</title></path>}</For>
        <Show when={props.hole}>
          <circle cx="80" cy="80" r="35" class="orvane-chart-hole" />
        </Show>
      </svg>
      <ul class="orvane-chart-legend">
        <For each={slices()}>
          {(s) => (
            <li>
              <i style={{ background: s.colour }} />
              {`${s.label} ${s.percent}%`}
            </li>
          )}
        </For>
      </ul>
    </div>
  );
}

export function ChartDrawing(props: { spec: ChartSpec; type: ChartType }) {
  return (
    <Show when={props.type === "bar"} fallback={
      <Show when={props.type === "line"} fallback={<Pie spec={props.spec} hole={props.type === "doughnut"} />}>
        <Lines spec={props.spec} />
      </Show>
    }>
      <Bars spec={props.spec} />
    </Show>
  );
}
