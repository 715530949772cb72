// Events in a month grid, a week, a day or a list; "today" brings the view back to today.
import { createSignal, For, Show } from "solid-js";
import { Icon } from "../icons/icons";
import type { Item } from "../panels/types";
import { language } from "../i18n/language";
import { t } from "../i18n/translate";
import { filterForView, VIEW_FILTER_PATHS } from "./family";
import { eventsOf, eventsOn, monthGrid, sameDay, shiftDay, type CalEvent } from "./calendar";

type Mode = "month" | "week" | "day" | "list";

export function CalendarView(props: { items: Item[]; query?: string; now?: () => Date }) {
  const now = () => props.now?.() ?? new Date();
  const [mode, setMode] = createSignal<Mode>("month");
  const [cursor, setCursor] = createSignal(now());
  const events = () => eventsOf(filterForView(props.items, props.query ?? "", VIEW_FILTER_PATHS.calendar).map((i) => i.data));
  const time = (e: CalEvent) => new Date(e.start).toLocaleTimeString(language(), { hour: "2-digit", minute: "2-digit" });
  const dayLabel = (d: Date) => `${d.toLocaleDateString(language(), { weekday: "short", day: "numeric", month: "short" })}${sameDay(d, now()) ? t("calendar.today_suffix") : ""}`;
  const EventRow = (p: { e: CalEvent }) => (
    <li class="orvane-kivo-row orvane-cal-event"><span class="orvane-kivo-muted">{time(p.e)}</span><span class="orvane-kivo-grow">{p.e.title}</span><Show when={p.e.location}><span class="orvane-kivo-muted">{p.e.location}</span></Show></li>
  );
  const week = () => {
    const c = cursor();
    const start = new Date(c.getFullYear(), c.getMonth(), c.getDate() - c.getDay());
    return Array.from({ length: 7 }, (_, i) => new Date(start.getFullYear(), start.getMonth(), start.getDate() + i));
  };
  return (
    <div class="orvane-calendar">
      <div class="orvane-kivo-row orvane-finance-tabs" role="tablist">
        <For each={["month", "week", "day", "list"] as Mode[]}>{(m) => <button type="button" role="tab" aria-selected={mode() === m} onClick={() => setMode(m)}>{t(`calendar.view.${m}`)}</button>}</For>
        <button type="button" class="orvane-link-button" onClick={() => setCursor(now())}>{t("calendar.today")}</button>
      </div>
      <Show when={mode() === "month"}>
        <div class="orvane-kivo-row">
          <button type="button" class="orvane-icon-button" aria-label={t("calendar.previous")} onClick={() => setCursor(new Date(cursor().getFullYear(), cursor().getMonth() - 1, 1))}><Icon name="chevronLeft" size={16} /></button>
          <strong data-field="month">{cursor().toLocaleDateString(language(), { month: "long", year: "numeric" })}</strong>
          <button type="button" class="orvane-icon-button" aria-label={t("calendar.next")} onClick={() => setCursor(new Date(cursor().getFullYear(), cursor().getMonth() + 1, 1))}><Icon name="chevronRight" size={16} /></button>
        </div>
        <div class="orvane-cal-grid">
          <For each={monthGrid(cursor().getFullYear(), cursor().getMonth())}>
            {(d) => (
              <button type="button" class="orvane-cal-day" classList={{ "is-other": d.getMonth() !== cursor().getMonth(), "is-today": sameDay(d, now()) }}
                onClick={() => { setCursor(d); setMode("day"); }}>
                <span>{d.getDate()}</span>
                <span class="orvane-cal-dots"><For each={eventsOn(events(), d).slice(0, 3)}>{() => <i />}</For></span>
              </button>
            )}
          </For>
        </div>
      </Show>
      <Show when={mode() === "week"}>
        <For each={week()}>{(d) => <section><h5>{dayLabel(d)}</h5><ul class="orvane-kivo-list"><For each={eventsOn(events(), d)}>{(e) => <EventRow e={e} />}</For></ul></section>}</For>
      </Show>
      <Show when={mode() === "day"}>
        <div class="orvane-kivo-row">
          <button type="button" class="orvane-icon-button" aria-label={t("calendar.previous")} onClick={() => setCursor(shiftDay(cursor(), -1))}><Icon name="chevronLeft" size={16} /></button>
          <strong data-field="day">{dayLabel(cursor())}</strong>
          <button type="button" class="orvane-icon-button" aria-label={t("calendar.next")} onClick={() => setCursor(shiftDay(cursor(), 1))}><Icon name="chevronRight" size={16} /></button>
        </div>
        <ul class="orvane-kivo-list"><For each={eventsOn(events(), cursor())}>{(e) => <EventRow e={e} />}</For></ul>
      </Show>
      <Show when={mode() === "list"}>
        <ul class="orvane-kivo-list"><For each={events()}>{(e) => <EventRow e={e} />}</For></ul>
      </Show>
    </div>
  );
}
