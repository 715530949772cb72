// The Tests panel's body: the saved tests grouped by ticket and project, and one test's detail with
// its run options, ▶ Play, the live run and its history. Loaded on demand with the panel.
import { createEffect, createMemo, For, on, onCleanup, onMount, Show } from "solid-js";
import { language } from "../i18n/language";
import { t } from "../i18n/translate";
import type { TestsTextKey } from "../i18n/tests";
import { keptSecretsState, keptSecretsUnlocking } from "../panels/kept-secrets";
import { PAGE_EVENTS, sendPageEvent } from "../runtime/page-events";
import { collectionGroup, collectionGroupKey, collectionGroupLabel, keepUnchanged, protectedPlan, type CollectionGroup } from "./collections";
import { CollectionView } from "./CollectionView";
import { EnvEditor } from "./EnvEditor";
import { Icon, IconText, StatusMark, type IconName } from "../icons/icons";
import { PathToCopy, PressError } from "./PathToCopy";
import { RunCard } from "./RunCard";
import {
  groupTests,
  hoursLeft,
  isProtected,
  protectedBy,
  needsDeveloperMode,
  parseTicket,
  RECORD_MODES,
  rootKey,
  testKey,
  ticketLabel,
  ticketUrl,
  type HistoryEntry,
  type TestEntry,
  type TestGroup,
  type TicketRef,
} from "./rules";
import {
  actionError,
  activeRunOf,
  cancelConfirm,
  chooseProjectEnv,
  closeCollectionView,
  collectionEnv,
  collectionError,
  collectionRuns,
  envEditor,
  latestCollectionRun,
  openCollectionId,
  openCollectionView,
  openEnvEditor,
  playCollection,
  chosenEnv,
  closeDetail,
  configOf,
  confirming,
  type Confirmation,
  currentEnv,
  currentEnvInfo,
  detailError,
  dropKeyringHold,
  ensureLoaded,
  heldPlay,
  latestRun,
  openReport,
  play,
  playBlocked,
  playBusy,
  playIfUnlocked,
  recentRuns,
  reloadList,
  runOptions,
  selectedId,
  selectTest,
  setEnv,
  setRecord,
  setSlowMo,
  setStepMode,
  testDetail,
  testHistory,
  testList,
  testsListError,
  testsLoaded,
  unlockForPlay,
} from "./store";
import { tt } from "./texts";
import "./tests.css";

const formats = new Map<string, Intl.DateTimeFormat>();
export function formatTime(ms: number | undefined): string {
  if (ms === undefined) return "";
  const lang = language();
  let format = formats.get(lang);
  if (!format) formats.set(lang, (format = new Intl.DateTimeFormat(lang, { dateStyle: "short", timeStyle: "short" })));
  return format.format(ms);
}

// The run states a history line names in words; any other is shown as it came.
const RUN_STATUSES = new Set(["passed", "failed", "running", "stopped"]);
const DOT: Record<string, IconName> = { passed: "dot", failed: "close", stopped: "stop" };

function openTicket(ref: TicketRef) {
  void import("../runtime/opener")
    .then(({ openUrl }) => openUrl(ticketUrl(ref)))
    .catch((err) => console.warn("[tests] could not open the ticket:", err));
}

function ErrorLine(props: { text: string; path?: string }) {
  return (
    <div class="orvane-tests-error" role="alert">
      <p>{props.text}</p>
      <Show when={props.path}>{(path) => <PathToCopy path={path()} />}</Show>
      <Show when={needsDeveloperMode(props.text)}>
        <button type="button" class="orvane-button is-small" onClick={() => sendPageEvent(PAGE_EVENTS.openSettings, { tab: "developer" })}>
          {tt("tests.open_developer_settings")}
        </button>
      </Show>
    </div>
  );
}

/**
 * The shown test's Play waits for the secrets kept in the keyring for the tabs restored from the last
 * session: why, and the window's Unlock. It plays once they are known, whichever Unlock did it.
 */
function KeyringWait() {
  const state = () => keptSecretsState();
  const asking = () => state() === "reading";
  return (
    <div class="orvane-tests-warning orvane-tests-keyring" role="status" data-state={state() ?? "unknown"}>
      <p>{tt(state() === "locked" ? "tests.keyring.locked" : asking() ? "tests.keyring.reading" : "tests.keyring.unreadable")}</p>
      <Show when={!asking()}>
        <button type="button" class="orvane-button is-small" data-action="unlock" disabled={keptSecretsUnlocking()}
          aria-busy={keptSecretsUnlocking()} onClick={() => void unlockForPlay()}>
          {t("keyring.unlock")}
        </button>
      </Show>
    </div>
  );
}

// ---- List -----------------------------------------------------------------------------------------

function TestRow(props: { test: TestEntry; willSkip?: boolean }) {
  const test = () => props.test;
  const status = () => (activeRunOf(test().id) ? "running" : test().lastRun?.status);
  const dots = () => recentRuns(test()).filter((e) => e.status in DOT).slice(0, 5);
  return (
    <li>
      <button type="button" class="orvane-tests-row" data-test-id={test().id} onClick={() => void selectTest(test().id, { projectRoot: test().projectRoot })}>
        <span class="orvane-tests-mark" aria-hidden="true"><StatusMark status={status() ?? "pending"} /></span>
        <span class="orvane-tests-row-main">
          <span class="orvane-tests-name">{test().name}</span>
          <span class="orvane-tests-meta">
            <span>{tt(test().author === "agent" ? "tests.author.agent" : "tests.author.human")}</span>
            <Show when={test().readOnly}><span class="orvane-tag">{tt("tests.read_only")}</span></Show>
            <Show when={props.willSkip}><span class="orvane-tag is-protected">{tt("tests.will_skip")}</span></Show>
            <Show when={test().lastRun?.at}>{(at) => <span>{tt("tests.last_run_at", { time: formatTime(at()) })}</span>}</Show>
            <Show when={test().temporary}>
              <span class="orvane-tag">
                {test().expiresAt !== undefined
                  ? tt("tests.temporary_expires", { n: hoursLeft(test().expiresAt!, Date.now()) })
                  : tt("tests.temporary")}
              </span>
            </Show>
          </span>
        </span>
        <Show when={dots().length > 0}>
          <span class="orvane-tests-dots">
            <For each={dots()}>
              {(entry) => (
                <span class="orvane-tests-dot" data-status={entry.status} title={tt("tests.dot_label", { status: entry.status, time: formatTime(entry.at) })}>
                  <Icon name={DOT[entry.status]} size={10} />
                </span>
              )}
            </For>
          </span>
        </Show>
      </button>
    </li>
  );
}

function GroupView(props: { group: TestGroup }) {
  const label = () => {
    const g = props.group;
    if (g.kind === "ticket") return tt("tests.group.ticket", { ticket: g.label });
    if (g.kind === "project") return tt("tests.group.project", { project: g.label });
    return tt("tests.group.other");
  };
  return (
    <section class="orvane-tests-group" data-group={props.group.kind}>
      <header class="orvane-tests-group-head">
        <h4>{label()}</h4>
        <Show when={props.group.ticket}>
          {(ref) => (
            <button type="button" class="orvane-link-button" title={ticketUrl(ref())} onClick={() => openTicket(ref())}>
              {tt("tests.open_ticket")}
            </button>
          )}
        </Show>
      </header>
      <ul class="orvane-tests-list">
        <For each={props.group.tests}>{(test) => <TestRow test={test} />}</For>
      </ul>
    </section>
  );
}

function EnvRow(props: { root: string }) {
  const config = () => configOf(props.root);
  const envs = () => config()?.envs ?? [];
  const chosen = () => chosenEnv(props.root) ?? config()?.defaultEnv ?? envs()[0]?.name;
  const info = () => envs().find((e) => e.name === chosen());
  return (
    <div class="orvane-tests-env-row">
      <span>{tt("tests.project_env", { project: config()?.project ?? props.root })}</span>
      <Show when={envs().length > 0} fallback={<span class="orvane-dim">{tt("tests.envs.none")}</span>}>
        <select aria-label={tt("tests.project_env", { project: config()?.project ?? props.root })} value={chosen() ?? ""}
          onChange={(e) => chooseProjectEnv(props.root, e.currentTarget.value)}>
          <For each={envs()}>
            {(env) => (
              <option value={env.name}>
                {(env.name === config()?.defaultEnv ? tt("tests.env_default", { env: env.name }) : env.name) +
                  (protectedBy(envs(), env.name) ? ` · ${tt("tests.protected_by", { env: protectedBy(envs(), env.name)! })}`
                    : isProtected(envs(), env.name) ? ` · ${tt("tests.protected")}` : "")}
              </option>
            )}
          </For>
        </select>
        <Show when={info()?.baseUrl}>{(url) => <span class="orvane-dim orvane-tests-url">{url()}</span>}</Show>
      </Show>
      <button type="button" class="orvane-link-button" data-action="edit-envs" onClick={() => openEnvEditor(props.root)}>{tt("tests.envs.edit")}</button>
    </div>
  );
}

/** The confirmation before a Play on a protected environment, for a test or a collection. */
function ConfirmCard(props: { c: Confirmation; onRun: () => void }) {
  const names = (list: string[]) => (list.length > 0 ? list.join(", ") : "—");
  return (
    <section class="orvane-tests-card orvane-tests-confirm" role="alertdialog" aria-label={tt("tests.confirm.title", { env: props.c.env })}>
      <h4>{tt("tests.confirm.title", { env: props.c.env })}</h4>
      <Show when={props.c.baseUrl}>{(url) => <p class="orvane-tests-url">{url()}</p>}</Show>
      <Show when={props.c.collection} fallback={<p>{tt("tests.confirm.read_only")}</p>}>
        {(col) => (
          <>
            <p data-part="will-run">{tt("tests.confirm.will_run", { n: col().willRun.length, names: names(col().willRun) })}</p>
            <p data-part="will-skip">{tt("tests.confirm.will_skip", { n: col().willSkip.length, names: names(col().willSkip) })}</p>
          </>
        )}
      </Show>
      <div class="orvane-tests-controls">
        <button type="button" class="orvane-button is-small is-stop" data-action="confirm" onClick={() => props.onRun()}>{tt("tests.confirm.run", { env: props.c.env })}</button>
        <button type="button" class="orvane-button is-small" onClick={cancelConfirm}>{tt("tests.confirm.cancel")}</button>
      </div>
    </section>
  );
}

function CollectionGroupView(props: { group: CollectionGroup }) {
  const g = () => props.group;
  const env = () => collectionEnv(g().root);
  const nothingRunnable = () => !!env()?.protected && protectedPlan(g()).willRun.length === 0;
  const last = () => latestCollectionRun(g().root, g().collection.id);
  const running = () => last()?.status === "running";
  const pending = () => {
    const c = confirming();
    return c?.collection && c.collection.id === g().collection.id && rootKey(c.collection.root) === rootKey(g().root) ? c : undefined;
  };
  return (
    <section class="orvane-tests-group" data-group="collection" data-collection-id={g().collection.id}>
      <header class="orvane-tests-group-head">
        <h4>{tt("tests.group.collection", { name: g().collection.name })}</h4>
        <span class="orvane-dim">{tt("tests.collection_count", { n: g().collection.tests.length })}</span>
      </header>
      <div class="orvane-tests-controls">
        <Show when={last()}>
          {(run) => (
            <button type="button" class="orvane-button is-small" data-action="collection-view" onClick={() => openCollectionView(run().collectionRunId)}>
              {running() ? tt("tests.collection_view_live") : tt("tests.collection_view_last", { status: tt(`tests.col_test_status.${run().status}` as TestsTextKey) })}
            </button>
          )}
        </Show>
        <button type="button" class="orvane-button is-small is-accent" data-action="collection-play"
          disabled={playBusy() || running() || nothingRunnable()}
          title={nothingRunnable() ? tt("tests.collection_nothing_runnable") : undefined}
          aria-label={tt("tests.collection_play_named", { name: g().collection.name })}
          onClick={() => void playCollection(g().root, g().collection.id)}>
          <IconText text={tt("tests.collection_play_named", { name: g().collection.name })} />
        </button>
      </div>
      <Show when={nothingRunnable()}><p class="orvane-tests-warning">{tt("tests.collection_nothing_runnable")}</p></Show>
      <Show when={pending()}>{(c) => <ConfirmCard c={c()} onRun={() => void playCollection(g().root, g().collection.id, true)} />}</Show>
      <Show when={g().missing.length > 0}>
        <p class="orvane-tests-warning">{tt("tests.collection_missing", { ids: g().missing.join(", ") })}</p>
      </Show>
      <ul class="orvane-tests-list">
        <For each={g().tests}>{(test) => <TestRow test={test} willSkip={!!env()?.protected && !test.readOnly} />}</For>
      </ul>
    </section>
  );
}

function ListView() {
  const roots = createMemo(() => {
    const seen = new Map<string, string>();
    for (const t of testList()) if (t.projectRoot && !seen.has(rootKey(t.projectRoot))) seen.set(rootKey(t.projectRoot), t.projectRoot);
    return [...seen.values()].filter((root) => configOf(root) && !configOf(root)?.error);
  });
  const collections = createMemo<CollectionGroup[]>((previous) => keepUnchanged(previous,
    roots().flatMap((root) => (configOf(root)?.collections ?? []).map((c) => collectionGroup(root, c, testList()))),
    collectionGroupKey, collectionGroupLabel), []);
  const groups = createMemo<TestGroup[]>((previous) => keepUnchanged(previous,
    groupTests(testList(), new Set(collections().flatMap((g) => g.tests.map(testKey)))),
    (g) => g.key, (g) => `${g.kind}\u0000${g.label}`), []);
  const errorText = () => {
    const e = collectionError();
    return e ? tt(`tests.error.${e.key}` as TestsTextKey, { error: e.error }) : undefined;
  };
  return (
    <div class="orvane-tests-view" data-view="list">
      <div class="orvane-tests-toolbar">
        <span>{tt("tests.count", { n: testList().length })}</span>
        <button type="button" class="orvane-button is-small" onClick={() => void reloadList(true)}>{tt("tests.refresh")}</button>
      </div>
      <Show when={testsListError()}>{(error) => <ErrorLine text={tt("tests.error.list", { error: error() })} />}</Show>
      <Show when={!testsLoaded()}><p class="orvane-dim">{t("common.loading")}</p></Show>
      <For each={roots()}>{(root) => <EnvRow root={root} />}</For>
      <Show when={errorText()}>{(text) => <ErrorLine text={text()} path={collectionError()?.path} />}</Show>
      <Show when={testsLoaded() && !testsListError() && testList().length === 0}>
        <div class="orvane-tests-empty">
          <h4>{tt("tests.empty_title")}</h4>
          <p class="orvane-dim">{tt("tests.empty_hint")}</p>
        </div>
      </Show>
      <For each={collections()}>{(group) => <CollectionGroupView group={group} />}</For>
      <Show when={collections().length > 0 && groups().length > 0}><h4 class="orvane-tests-section">{tt("tests.not_in_collection")}</h4></Show>
      <For each={groups()}>{(group) => <GroupView group={group} />}</For>
    </div>
  );
}

// ---- Detail ---------------------------------------------------------------------------------------

function HistoryRow(props: { at?: number; status: string; durationMs?: number; id: string; list: "recent" | "runs" }) {
  // The same run can be listed twice (recent runs and the history): each row says its own failure.
  const pressed = () => `${props.list}:${props.id}`;
  return (
    <li class="orvane-tests-history-row" data-status={props.status}>
      <span class="orvane-tests-mark" aria-hidden="true"><StatusMark status={RUN_STATUSES.has(props.status) ? props.status : "pending"} /></span>
      <span class="orvane-tests-history-status">{RUN_STATUSES.has(props.status) ? tt(`tests.run_status.${props.status}` as TestsTextKey) : props.status}</span>
      <span>{formatTime(props.at)}</span>
      <Show when={props.durationMs !== undefined}>
        <span class="orvane-dim">{tt("tests.duration_s", { n: ((props.durationMs ?? 0) / 1000).toFixed(1) })}</span>
      </Show>
      <button type="button" class="orvane-link-button" onClick={() => void openReport(props.id, "report", pressed())}>{tt("tests.view_report")}</button>
      <button type="button" class="orvane-link-button" onClick={() => void openReport(props.id, "folder", pressed())}>{tt("tests.show_folder")}</button>
      <PressError at={pressed()} />
    </li>
  );
}

const historyId = (e: HistoryEntry) => e.reportId ?? e.runId;

function Options() {
  const d = () => testDetail()!;
  const envs = () => configOf(d().test.projectRoot)?.envs ?? [];
  return (
    <section class="orvane-tests-card orvane-tests-options">
      <h4>{tt("tests.options")}</h4>
      <Show when={envs().length > 0}>
        <label class="orvane-tests-field">
          <span>{tt("tests.env")}</span>
          <select value={currentEnv() ?? ""} onChange={(e) => setEnv(e.currentTarget.value)}>
            <For each={envs()}>{(env) => <option value={env.name}>{env.name}</option>}</For>
          </select>
          <Show when={currentEnvInfo()?.protected}>
            <span class="orvane-tag is-protected">
              {currentEnvInfo()?.protectedBy ? tt("tests.protected_by", { env: currentEnvInfo()!.protectedBy! }) : tt("tests.protected")}
            </span>
          </Show>
          <Show when={currentEnvInfo()?.baseUrl}>{(url) => <span class="orvane-dim orvane-tests-url">{url()}</span>}</Show>
        </label>
      </Show>
      <label class="orvane-tests-field">
        <span>{tt("tests.record")}</span>
        <select value={runOptions().record} onChange={(e) => setRecord(e.currentTarget.value)}>
          <For each={RECORD_MODES}>{(mode) => <option value={mode}>{tt(`tests.record.${mode}` as TestsTextKey)}</option>}</For>
        </select>
      </label>
      <label class="orvane-tests-field">
        <span>{tt("tests.slow_mo")}</span>
        <input type="range" min="0" max="2000" step="100" value={runOptions().slowMoMs} onInput={(e) => setSlowMo(e.currentTarget.valueAsNumber)} />
        <span class="orvane-dim">{tt("tests.ms", { n: runOptions().slowMoMs })}</span>
      </label>
      <label class="orvane-tests-field">
        <input type="checkbox" checked={runOptions().stepMode} onChange={(e) => setStepMode(e.currentTarget.checked)} />
        <span>{tt("tests.step_mode")}</span>
      </label>
    </section>
  );
}

function DetailView() {
  const d = () => testDetail()!;
  const test = () => d().test;
  const run = () => latestRun(test().id);
  const playing = () => playBusy() || !!activeRunOf(test().id);
  const errorText = () => {
    const e = actionError();
    // A failed press of a control is said beside it, once.
    return e && !e.at ? tt(`tests.error.${e.key}` as TestsTextKey, { error: e.error }) : undefined;
  };
  const ticket = () => parseTicket(test().ticket);
  // However the keyring was unlocked, a Play held for it plays; it does not outlive the view.
  createEffect(on(keptSecretsState, () => playIfUnlocked(), { defer: true }));
  onCleanup(dropKeyringHold);
  return (
    <div class="orvane-tests-view" data-view="detail" data-test-id={test().id}>
      <h3 class="orvane-tests-title">{test().name}</h3>
      <div class="orvane-tests-meta">
        <Show when={test().ticket}>
          <Show when={ticket()} fallback={<span>{tt("tests.ticket")}: {test().ticket}</span>}>
            {(ref) => (
              <button type="button" class="orvane-link-button" title={ticketUrl(ref())} onClick={() => openTicket(ref())}>
                {ticketLabel(ref())}
              </button>
            )}
          </Show>
        </Show>
        <Show when={test().projectRoot}>{(root) => <span title={root()}>{tt("tests.project", { project: configOf(root())?.project ?? root() })}</span>}</Show>
        <span>{tt(test().author === "agent" ? "tests.author.agent" : "tests.author.human")}</span>
        <Show when={test().readOnly}><span class="orvane-tag">{tt("tests.read_only")}</span></Show>
        <Show when={test().temporary}>
          <span class="orvane-tag">
            {test().expiresAt !== undefined ? tt("tests.temporary_expires", { n: hoursLeft(test().expiresAt!, Date.now()) }) : tt("tests.temporary")}
          </span>
        </Show>
      </div>
      <Show when={test().credentials.length > 0}>
        <p class="orvane-dim">{tt("tests.uses_credentials", { names: test().credentials.join(", ") })}</p>
      </Show>
      <Options />
      <div class="orvane-tests-play">
        <button type="button" class="orvane-button is-accent" data-action="play" disabled={playing() || playBlocked()}
          aria-label={playing() ? tt("tests.playing") : tt("tests.play")} onClick={() => void play()}>
          <IconText text={playing() ? tt("tests.playing") : tt("tests.play")} />
        </button>
        <span class="orvane-dim">{tt("tests.play_hint")}</span>
      </div>
      <Show when={playBlocked()}>
        <p class="orvane-tests-warning">
          {currentEnvInfo()?.protectedBy
            ? tt("tests.blocked_protected_by", { env: currentEnv() ?? "", by: currentEnvInfo()!.protectedBy! })
            : tt("tests.blocked_protected", { env: currentEnv() ?? "" })}
        </p>
      </Show>
      <Show when={confirming() && !confirming()!.collection ? confirming() : undefined}>{(c) => <ConfirmCard c={c()} onRun={() => void play(true)} />}</Show>
      <Show when={heldPlay()}><KeyringWait /></Show>
      <Show when={errorText()}>{(text) => <ErrorLine text={text()} path={actionError()?.path} />}</Show>
      <Show when={run()}>{(r) => <RunCard run={r()} />}</Show>
      <section class="orvane-tests-card">
        <h4>{currentEnv() ? tt("tests.recent_runs", { env: currentEnv()! }) : tt("tests.recent_runs_any")}</h4>
        <Show when={testHistory().length > 0} fallback={<p class="orvane-dim">{tt("tests.history_empty")}</p>}>
          <ul class="orvane-tests-history" data-list="recent">
            <For each={testHistory()}>{(e) => <HistoryRow at={e.at} status={e.status} durationMs={e.durationMs} id={historyId(e)} list="recent" />}</For>
          </ul>
        </Show>
      </section>
      <section class="orvane-tests-card">
        <h4>{tt("tests.history")}</h4>
        <Show when={d().runs.length > 0} fallback={<p class="orvane-dim">{tt("tests.history_empty")}</p>}>
          <ul class="orvane-tests-history" data-list="runs">
            <For each={d().runs}>
              {(r) => <HistoryRow at={r.startedAt} status={r.stopped ? "stopped" : r.status} durationMs={r.durationMs} id={r.id} list="runs" />}
            </For>
          </ul>
        </Show>
      </section>
      <details class="orvane-tests-card">
        <summary>{tt("tests.source")}</summary>
        <pre class="orvane-tests-source">{d().source}</pre>
      </details>
    </div>
  );
}

function TestView() {
  return (
    <Show when={selectedId()} fallback={<ListView />}>
      <button type="button" class="orvane-link-button orvane-tests-back" aria-label={tt("tests.back")} onClick={closeDetail}><IconText text={tt("tests.back")} /></button>
      <Show when={detailError()}>{(error) => <ErrorLine text={tt("tests.error.detail", { error: error() })} />}</Show>
      <Show when={testDetail()} fallback={<Show when={!detailError()}><p class="orvane-dim">{t("common.loading")}</p></Show>}>
        <DetailView />
      </Show>
    </Show>
  );
}

function CollectionPane(props: { id: string }) {
  return (
    <>
      <button type="button" class="orvane-link-button orvane-tests-back" aria-label={tt("tests.back")} onClick={closeCollectionView}><IconText text={tt("tests.back")} /></button>
      <Show when={collectionRuns[props.id]} fallback={<p class="orvane-dim">{t("common.loading")}</p>}>{(run) => <CollectionView run={run()} />}</Show>
    </>
  );
}

// The first view that applies shows: the environment editor, a collection run, a test, the list.
export function TestsPanel() {
  onMount(ensureLoaded);
  return (
    <div class="orvane-tests-panel">
      <Show when={envEditor.root} keyed fallback={
        <Show when={openCollectionId()} keyed fallback={<TestView />}>{(id) => <CollectionPane id={id} />}</Show>
      }>
        {(root) => <EnvEditor root={root} />}
      </Show>
    </div>
  );
}

