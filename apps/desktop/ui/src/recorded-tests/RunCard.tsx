// The status card of one run: its phase, who started it, pause / resume / next step / stop while it
// is active, the steps as they tick, and the report, folder and recording once it ended.
import { For, Show } from "solid-js";
import { RichText } from "../shared/RichText";
import { doneSteps, isActive, passedSteps, summaryBody, type RunState } from "./rules";
import { control, keepRunTab, openReport } from "./store";
import { tt } from "./texts";
import type { TestsTextKey } from "../i18n/tests";
import { StatusMark } from "../icons/icons";
import { PressError } from "./PathToCopy";

export function RunCard(props: { run: RunState }) {
  const run = () => props.run;
  const active = () => isActive(run());
  const paused = () => run().phase === "paused";
  // A finished run counts the steps that passed, as its report does; a live one the steps done so far.
  const phaseText = () =>
    tt(`tests.phase.${run().phase}` as TestsTextKey, { done: active() ? doneSteps(run()) : passedSteps(run()), total: run().steps.length });
  const reportId = () => run().reportId ?? (run().finished?.reportHtml ? run().runId : undefined);
  return (
    <section class="orvane-tests-card orvane-tests-run" data-run-id={run().runId} data-phase={run().phase}>
      <header class="orvane-tests-run-head">
        <h4>{tt("tests.run_title")}</h4>
        <span class="orvane-tests-phase" role="status">{phaseText()}</span>
      </header>
      <Show when={run().startedBy}>
        {(by) => <p class="orvane-dim" title={tt("tests.started_by_tip")}>{tt("tests.started_by", { client: by() })}</p>}
      </Show>
      <Show when={active()}>
        <div class="orvane-tests-controls">
          <Show when={paused()} fallback={
            <button type="button" class="orvane-button is-small" data-control="pause" disabled={run().pauseRequested}
              title={run().pauseRequested ? tt("tests.pausing_hint") : undefined}
              onClick={() => void control(run().runId, "pause")}>
              {run().pauseRequested ? tt("tests.pausing") : tt("tests.pause")}
            </button>
          }>
            <button type="button" class="orvane-button is-small" data-control="resume" onClick={() => void control(run().runId, "resume")}>
              {tt("tests.resume")}
            </button>
            <button type="button" class="orvane-button is-small" data-control="step" onClick={() => void control(run().runId, "step")}>
              {tt("tests.next_step")}
            </button>
          </Show>
          <button type="button" class="orvane-button is-small is-stop" data-control="stop" onClick={() => void control(run().runId, "stop")}>
            {tt("tests.stop")}
          </button>
        </div>
        <Show when={run().action}>{(action) => <p class="orvane-tests-action">{action().label}</p>}</Show>
        <Show when={run().ownTab}>
          <label class="orvane-tests-keep">
            <input type="checkbox" data-control="keep-tab" checked={!!run().keepTab} onChange={(e) => keepRunTab(run().runId, e.currentTarget.checked)} />
            {tt("tests.keep_tab")}
          </label>
        </Show>
      </Show>
      <Show when={run().steps.length > 0} fallback={<p class="orvane-dim">{tt("tests.no_steps")}</p>}>
        <ol class="orvane-tests-steps">
          <For each={run().steps}>
            {(step, i) => (
              <li class="orvane-tests-step" data-status={step.status}
                classList={{ "is-current": active() && run().current === i() + 1 }}>
                <span class="orvane-tests-mark" aria-hidden="true"><StatusMark status={step.status} /></span>
                <span class="orvane-tests-step-name">{step.name || tt("tests.step_n", { n: i() + 1 })}</span>
                <span class="orvane-tests-step-status">{tt(`tests.step_status.${step.status}` as TestsTextKey)}</span>
                <Show when={step.error}>{(error) => <span class="orvane-tests-error">{error()}</span>}</Show>
              </li>
            )}
          </For>
        </ol>
      </Show>
      <Show when={!active()}>
        <Show when={run().error}>{(error) => <p class="orvane-tests-error" role="alert">{error()}</p>}</Show>
        <Show when={summaryBody(run().finished?.summary ?? "")}>{(summary) => <RichText text={summary()} class="orvane-tests-summary orvane-rich" options={{ underscores: true }} />}</Show>
        <Show when={run().finished}>
          <Show when={reportId()} fallback={<p class="orvane-dim">{tt("tests.no_report")}</p>}>
            {(id) => (
              <>
                <div class="orvane-tests-controls">
                  <button type="button" class="orvane-button is-small" onClick={() => void openReport(id(), "report", `card:${id()}`)}>{tt("tests.view_report")}</button>
                  <button type="button" class="orvane-button is-small" onClick={() => void openReport(id(), "folder", `card:${id()}`)}>{tt("tests.show_folder")}</button>
                  <Show when={run().finished?.video}>
                    <button type="button" class="orvane-button is-small" onClick={() => void openReport(id(), "video", `card:${id()}`)}>{tt("tests.watch_video")}</button>
                  </Show>
                </div>
                <PressError at={`card:${id()}`} />
              </>
            )}
          </Show>
        </Show>
      </Show>
    </section>
  );
}
