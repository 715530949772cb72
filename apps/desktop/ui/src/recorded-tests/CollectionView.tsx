// A collection run as it goes: its environment, who started it, each test's result and the card of
// the test playing now, Stop while it runs, and the collection's report once it ended.
import { For, Show } from "solid-js";
import type { TestsTextKey } from "../i18n/tests";
import { collectionDone, testNowRunning, type CollectionRun } from "./collections";
import { PathToCopy } from "./PathToCopy";
import { RunCard } from "./RunCard";
import { collectionError, openCollectionReport, openReport, runs, stopCollection } from "./store";
import { tt } from "./texts";
import { StatusMark } from "../icons/icons";

// The app names itself when the user pressed Play here; only another client is worth showing.
const SELF = "Orvane";

const seconds = (ms: number) => tt("tests.duration_s", { n: (ms / 1000).toFixed(1) });

export function CollectionView(props: { run: CollectionRun }) {
  const run = () => props.run;
  const running = () => run().status === "running";
  const playing = () => {
    const test = testNowRunning(run());
    return test?.replayId ? runs[test.replayId] : undefined;
  };
  const errorText = () => {
    const e = collectionError();
    return e ? tt(`tests.error.${e.key}` as TestsTextKey, { error: e.error }) : undefined;
  };
  return (
    <div class="orvane-tests-view" data-view="collection" data-collection-run-id={run().collectionRunId} data-status={run().status}>
      <h3 class="orvane-tests-title">{tt("tests.group.collection", { name: run().name })}</h3>
      <div class="orvane-tests-meta">
        <Show when={run().env}>{(env) => <span>{tt("tests.env")}: {env()}</span>}</Show>
        <Show when={run().protected}><span class="orvane-tag is-protected">{tt("tests.protected")}</span></Show>
        <Show when={run().baseUrl}>{(url) => <span class="orvane-tests-url">{url()}</span>}</Show>
      </div>
      <Show when={run().startedBy !== undefined && run().startedBy !== SELF}>
        <p class="orvane-dim" title={tt("tests.started_by_tip")}>{tt("tests.started_by", { client: run().startedBy! })}</p>
      </Show>
      <div class="orvane-tests-play">
        <span class="orvane-tests-phase" role="status">
          {tt(`tests.col_phase.${run().status}` as TestsTextKey, { done: collectionDone(run()), total: run().total })}
        </span>
        <Show when={running()}>
          <button type="button" class="orvane-button is-small is-stop" data-control="collection-stop" onClick={() => void stopCollection(run().collectionRunId)}>
            {tt("tests.collection_stop")}
          </button>
        </Show>
      </div>
      <Show when={errorText()}>
        {(text) => (
          <div class="orvane-tests-error" role="alert">
            <p>{text()}</p>
            <Show when={collectionError()?.path}>{(path) => <PathToCopy path={path()} />}</Show>
          </div>
        )}
      </Show>
      <ol class="orvane-tests-list orvane-tests-col-tests">
        <For each={run().perTest}>
          {(test, i) => (
            <li class="orvane-tests-col-test" data-test-id={test.id} data-status={test.status}>
              <span class="orvane-tests-mark" aria-hidden="true"><StatusMark status={test.status} /></span>
              <span class="orvane-dim">{i() + 1}.</span>
              <span class="orvane-tests-step-name">{test.name}</span>
              <span class="orvane-tests-step-status">{tt(`tests.col_test_status.${test.status}` as TestsTextKey)}</span>
              <Show when={test.status !== "pending" && test.status !== "running" && test.durationMs > 0}>
                <span class="orvane-dim">{seconds(test.durationMs)}</span>
              </Show>
              <Show when={test.runId}>
                {(id) => (
                  <button type="button" class="orvane-link-button" title={test.reportPath} onClick={() => void openReport(id(), "report")}>
                    {tt("tests.test_report")}
                  </button>
                )}
              </Show>
              <Show when={test.reason}>
                {(reason) => <span class={test.status === "skipped" ? "orvane-tests-warning orvane-tests-reason" : "orvane-tests-error orvane-tests-reason"}>{reason()}</span>}
              </Show>
            </li>
          )}
        </For>
      </ol>
      <Show when={playing()}>{(r) => <RunCard run={r()} />}</Show>
      <Show when={!running()}>
        <section class="orvane-tests-card" data-part="collection-summary">
          <p>{tt("tests.collection_summary", { passed: run().passed, failed: run().failed, skipped: run().skipped, duration: seconds(run().durationMs) })}</p>
          <Show when={run().reportId} fallback={<p class="orvane-dim">{tt("tests.no_report")}</p>}>
            {(id) => (
              <div class="orvane-tests-controls">
                <button type="button" class="orvane-button is-small" onClick={() => void openCollectionReport(id(), "report")}>{tt("tests.view_report")}</button>
                <button type="button" class="orvane-button is-small" onClick={() => void openCollectionReport(id(), "folder")}>{tt("tests.show_folder")}</button>
              </div>
            )}
          </Show>
        </section>
      </Show>
    </div>
  );
}
