// Accounts and transactions: an overview, every transaction, and where the money went. Each
// account's transactions are fetched from its service; a failed fetch leaves the view with what it has.
import { createMemo, createSignal, For, onMount, Show } from "solid-js";
import { serviceAccent } from "../canvas/catalogue";
import type { Item, DataPanel } from "../panels/types";
import { language } from "../i18n/language";
import { t } from "../i18n/translate";
import { submitQuery } from "../runtime/page-events";
import { KIVO_BASE_URL } from "../runtime/config";
import { getKivoDocument } from "./documents";
import { accountsOf, barRects, chartPoints, dailySpending, dollars, monthDay, spendingByCategory, totals, transactionsOf } from "./finance";
import { isObj } from "../lib/read";

type Tab = "overview" | "transactions" | "analytics";

type Daily = { day: string; total: number }[];

/** Which days get an axis label: all of a short run, else the first, the middle and the last. */
const labelled = (n: number, i: number) => n <= 7 || i === 0 || i === n - 1 || i === Math.floor((n - 1) / 2);

/** Spending per day as a line, drawn in the panel's own SVG. */
function TrendLine(props: { days: Daily; accent: string; label: string }) {
  const W = 280;
  const H = 60;
  const geometry = () => chartPoints(props.days.map((d) => d.total), W, H);
  return (
    <svg class="orvane-finance-chart" data-chart="trend" viewBox={`0 0 ${W} ${H}`} width={W} height={H} role="img" aria-label={props.label}>
      <line x1="0" x2={W} y1={geometry().baseline} y2={geometry().baseline} class="orvane-chart-axis" />
      <polyline fill="none" stroke={props.accent} stroke-width="2" stroke-linejoin="round" points={geometry().points.map((p) => `${p.x},${p.y}`).join(" ")} />
      <For each={geometry().points}>
        {(p, i) => (
          <>
            <circle cx={p.x} cy={p.y} r="2.5" fill={props.accent}><title>{`${props.days[i()]!.day}: ${props.days[i()]!.total}`}</title></circle>
            <Show when={labelled(props.days.length, i())}>
              <text x={p.x} y={H - 2} text-anchor={i() === 0 ? "start" : i() === props.days.length - 1 ? "end" : "middle"} class="orvane-chart-label">{monthDay(props.days[i()]!.day)}</text>
            </Show>
          </>
        )}
      </For>
    </svg>
  );
}

/** Spending per day as bars. */
function DailyBars(props: { days: Daily; label: string; format: (v: number) => string }) {
  const W = 280;
  const H = 80;
  const bars = () => barRects(props.days.map((d) => d.total), W, H);
  return (
    <svg class="orvane-finance-chart" data-chart="daily" viewBox={`0 0 ${W} ${H}`} width={W} height={H} role="img" aria-label={props.label}>
      <For each={bars()}>
        {(b, i) => (
          <>
            <rect x={b.x} y={b.y} width={b.width} height={b.height} rx="2" fill="#ef4444" data-day={props.days[i()]!.day}>
              <title>{`${monthDay(props.days[i()]!.day)}: ${props.format(props.days[i()]!.total)}`}</title>
            </rect>
            <Show when={labelled(props.days.length, i())}>
              <text x={b.centre} y={H - 2} text-anchor="middle" class="orvane-chart-label">{monthDay(props.days[i()]!.day)}</text>
            </Show>
          </>
        )}
      </For>
    </svg>
  );
}

export function FinanceView(props: { panel: DataPanel; items: Item[] }) {
  const [tab, setTab] = createSignal<Tab>("overview");
  const [hidden, setHidden] = createSignal(false);
  const [fetched, setFetched] = createSignal<unknown[]>([]);
  const objects = () => props.items.map((i) => i.data);
  const accounts = createMemo(() => accountsOf(objects()));
  const transactions = createMemo(() => transactionsOf(objects(), fetched()));
  const sums = createMemo(() => totals(transactions()));
  const money = (v: number) => dollars(v, language(), hidden());
  const daily = createMemo(() => dailySpending(transactions()));
  const recent = () => [...transactions()].sort((a, b) => b.day.localeCompare(a.day));

  onMount(() => {
    for (const account of accounts()) {
      const url = `${KIVO_BASE_URL}/${encodeURIComponent(props.panel.serviceId)}/kivo/v1/accounts/${encodeURIComponent(account.id)}/transactions`;
      getKivoDocument(url)
        .then((reply: unknown) => {
          const list = isObj(reply) && Array.isArray(reply.items) ? reply.items : [];
          setFetched((prev) => [
            ...prev,
            ...list.filter(isObj).map((o, i) => ({ id: `tx-${account.id}-${i}`, kivo_type: "kivo:transaction", ...o })),
          ]);
        })
        .catch((err) => console.warn("[finance] failed to fetch tx for", account.id, err));
    }
  });

  const Row = (p: { id: string; label?: string; category?: string; day: string; amount: number; out: boolean }) => (
    <li class="orvane-finance-tx" data-tx={p.id}>
      <span class="orvane-kivo-grow">{p.label ?? p.category ?? ""}</span>
      <Show when={p.category}><span class="orvane-kivo-chip">{p.category}</span></Show>
      <span class="orvane-kivo-chip">{p.day.slice(5)}</span>
      <span class="orvane-kivo-amount" style={{ color: p.out ? undefined : "#1D9E75" }}>{p.out ? "-" : "+"}{money(p.amount)}</span>
    </li>
  );

  return (
    <div class="orvane-finance">
      <div class="orvane-kivo-row orvane-finance-tabs" role="tablist">
        <For each={["overview", "transactions", "analytics"] as Tab[]}>
          {(id) => (
            <button type="button" role="tab" aria-selected={tab() === id} onClick={() => setTab(id)}>
              {id === "transactions" ? t("finance.tab.transactions", { count: transactions().length }) : t(`finance.tab.${id}`)}
            </button>
          )}
        </For>
        <button type="button" class="orvane-link-button" aria-pressed={hidden()} onClick={() => setHidden(!hidden())}>
          {hidden() ? t("finance.show_amounts") : t("finance.hide_amounts")}
        </button>
      </div>
      <Show when={tab() === "overview"}>
        <section class="orvane-kivo-card">
          <span class="orvane-dim">{t("finance.total_balance")}</span>
          <strong class="orvane-kivo-amount" data-field="total-balance">{money(accounts().reduce((s, a) => s + a.balance, 0))}</strong>
          <For each={accounts()}>{(a) => <div class="orvane-kivo-row"><span class="orvane-kivo-grow">{a.label ?? t("finance.account")}</span><span>{money(a.balance)}</span></div>}</For>
        </section>
        <Show when={transactions().length > 0}>
          <div class="orvane-kivo-row">
            <span data-field="income">{t("finance.income")} {money(sums().income)}</span>
            <span data-field="spending">{t("finance.spending")} {money(sums().spending)}</span>
          </div>
          <Show when={daily().length >= 2}>
            <TrendLine days={daily()} accent={serviceAccent(props.panel.serviceId)} label={t("finance.spending_trend")} />
          </Show>
          <ul class="orvane-kivo-list"><For each={recent().slice(0, 5)}>{(tx) => <Row {...tx} />}</For></ul>
          <Show when={transactions().length > 5}>
            <button type="button" class="orvane-link-button" onClick={() => setTab("transactions")}>{t("finance.view_all", { count: transactions().length })}</button>
          </Show>
        </Show>
      </Show>
      <Show when={tab() === "transactions"}>
        <ul class="orvane-kivo-list"><For each={recent()}>{(tx) => <Row {...tx} />}</For></ul>
      </Show>
      <Show when={tab() === "analytics"}>
        <div class="orvane-kivo-row">
          <span>{t("finance.income")} {money(sums().income)} · {t("finance.tx_count", { count: sums().incomeCount })}</span>
          <span>{t("finance.spending")} {money(sums().spending)} · {t("finance.tx_count", { count: sums().spendingCount })}</span>
          <strong data-field="net" style={{ color: sums().net >= 0 ? "#1D9E75" : "#E24B4A" }}>{t("finance.net")} {money(sums().net)}</strong>
        </div>
        <div class="orvane-finance-bar">
          <For each={spendingByCategory(transactions(), t("common.other"))}>{(c) => <i style={{ width: `${c.share * 100}%`, background: c.colour }} title={c.category} />}</For>
        </div>
        <ul class="orvane-kivo-list">
          <For each={spendingByCategory(transactions(), t("common.other"))}>
            {(c) => <li class="orvane-kivo-row"><i class="orvane-finance-swatch" style={{ background: c.colour }} /><span class="orvane-kivo-grow">{c.category}</span><span>{money(c.total)}</span><span class="orvane-dim">{Math.round(c.share * 100)}%</span></li>}
          </For>
        </ul>
        <Show when={daily().length > 0}>
          <h4>{t("finance.daily_spending")}</h4>
          <DailyBars days={daily()} label={t("finance.daily_spending")} format={money} />
        </Show>
      </Show>
      <button type="button" class="orvane-button" onClick={() => setTimeout(() => submitQuery({ text: t("finance.analysis_query") }), 50)}>{t("finance.ask_analysis")}</button>
    </div>
  );
}
