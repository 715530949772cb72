// The Developer tab of the settings overlay: developer mode on or off, what agents may reach and do,
// the coding tools to connect, the connection, browser profiles and projects.
import { createSignal, For, onMount, Show, type JSX } from "solid-js";
import { PROJECT_EXAMPLE } from "../i18n/devmode";
import { t, type TextKey } from "../i18n/translate";
import {
  browserProfileDelete,
  browserProfilesList,
  devmcpClientInstall,
  devmcpClientTargets,
  devmcpClientUninstall,
  orvaneProjectsAdd,
  orvaneProjectsList,
  orvaneProjectsRemove,
  pickFolder,
} from "../runtime/api";
import { describeError } from "../runtime/capability";
import { isUnknownCommand } from "../runtime/errors";
import {
  clientDisplayName,
  devClients,
  devStatus,
  disconnectAll,
  refresh,
  saveSettings,
  type DevSettings,
  type GroupKey,
  type Scope,
} from "../devmode-state/store";
import "./devmode.css";
import { ProjectDetails } from "./ProjectDetails";
import { formatSize, groupOn, parseBounded, withScripts } from "./rules";

const SCOPES: Scope[] = ["shared", "browser", "browser_and_streaming"];
const SHOWN_GROUPS: GroupKey[] = ["read", "navigate", "interact", "network", "console", "screenshot", "evaluate", "passwordFields"];
const RISKY = new Set<GroupKey>(["evaluate", "passwordFields"]);
function Toggle(props: { on: boolean; disabled?: boolean; label: string; title?: string; danger?: boolean; onChange: (on: boolean) => void }) {
  return (
    <button type="button" role="switch" class="orvane-switch" classList={{ "is-danger": props.danger && props.on }}
      aria-checked={props.on} aria-label={props.label} title={props.title} disabled={props.disabled}
      onClick={() => props.onChange(!props.on)}>
      <span />
    </button>
  );
}

function Card(props: { title?: string; children: JSX.Element; class?: string }) {
  return (
    <section class={`orvane-settings-card ${props.class ?? ""}`}>
      <Show when={props.title}>
        <h4>{props.title}</h4>
      </Show>
      {props.children}
    </section>
  );
}

// ---- Mode and settings ------------------------------------------------------------------------------

const [saveError, setSaveError] = createSignal<string | null>(null);

async function change(next: DevSettings): Promise<void> {
  try {
    await saveSettings(next);
    setSaveError(null);
  } catch (err) {
    setSaveError(describeError(err));
  }
}

function ModeCard(props: { settings: DevSettings; supported: boolean }) {
  return (
    <Card>
      <div class="orvane-settings-line">
        <Toggle on={props.settings.enabled} disabled={!props.supported && !props.settings.enabled} label={t("devmcp.enable")}
          title={t(props.settings.enabled ? "devmcp.enable.off_tip" : "devmcp.enable.on_tip")}
          onChange={(on) => void change({ ...props.settings, enabled: on })} />
        <strong>{t("devmcp.enable")}</strong>
      </div>
      <p class="orvane-dim">{t("devmcp.enable.warning")}</p>
      <Show when={!props.supported}>
        <p class="orvane-dim">{t("devmcp.unsupported")}</p>
      </Show>
      <Show when={saveError()}>
        <p class="orvane-error-text" role="alert">{t("devmcp.save_failed", { error: saveError()! })}</p>
      </Show>
    </Card>
  );
}

function NumberField(props: { label: TextKey; value: number; min: number; max: number; disabled: boolean; onCommit: (n: number) => void }) {
  const [draft, setDraft] = createSignal<string | null>(null);
  const invalid = () => draft() !== null && parseBounded(draft()!, props.min, props.max) === undefined;
  const commit = () => {
    const text = draft();
    if (text === null) return;
    const n = parseBounded(text, props.min, props.max);
    if (n === undefined) return;
    setDraft(null);
    if (n !== props.value) props.onCommit(n);
  };
  return (
    <label class="orvane-devmode-number">
      <span>{t(props.label)}</span>
      <input type="text" inputMode="numeric" value={draft() ?? String(props.value)} disabled={props.disabled}
        classList={{ "is-invalid": invalid() }} aria-invalid={invalid()}
        onInput={(e) => setDraft(e.currentTarget.value)} onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === "Enter") commit();
          if (e.key === "Escape") {
            e.stopPropagation();
            setDraft(null);
          }
        }} />
      <Show when={invalid()}>
        <span class="orvane-error-text">{t("devmcp.range", { min: props.min, max: props.max })}</span>
      </Show>
    </label>
  );
}

function SettingsCard(props: { settings: DevSettings }) {
  const off = () => !props.settings.enabled;
  const scripts = () => groupOn(props.settings, "script");
  const setGroup = (key: GroupKey, on: boolean) => void change({ ...props.settings, groups: { ...props.settings.groups, [key]: on } });
  return (
    <Card class="orvane-devmode-settings">
      <Show when={off()}>
        <p class="orvane-dim">{t("devmcp.settings.off_note")}</p>
      </Show>
      <h4>{t("devmcp.scope.title")}</h4>
      <div role="radiogroup" aria-label={t("devmcp.scope.title")} class="orvane-devmode-scopes">
        <For each={SCOPES}>
          {(scope) => (
            <label class="orvane-devmode-option">
              <input type="radio" name="devmcp-scope" checked={props.settings.scope === scope} disabled={off()}
                onChange={() => void change({ ...props.settings, scope })} />
              <span>
                {t(`devmcp.scope.${scope}` as TextKey)}
                <span class="orvane-dim"> {t(`devmcp.scope.${scope}_note` as TextKey)}</span>
              </span>
            </label>
          )}
        </For>
      </div>
      <h4>{t("devmcp.groups.title")}</h4>
      <For each={SHOWN_GROUPS}>
        {(key) => (
          <div class="orvane-settings-line" data-group={key}>
            <Toggle on={groupOn(props.settings, key)} disabled={off()} danger={RISKY.has(key)}
              label={t(`devmcp.group.${key}` as TextKey)} onChange={(on) => setGroup(key, on)} />
            <span>
              {t(`devmcp.group.${key}` as TextKey)}
              <Show when={RISKY.has(key)}>
                <span class="orvane-devmode-risky"> {t("devmcp.risky")}</span>
              </Show>
              <span class="orvane-dim"> {t(`devmcp.group.${key}_desc` as TextKey)}</span>
            </span>
          </div>
        )}
      </For>
      <div class="orvane-settings-line">
        <Toggle on={scripts()} disabled={off()} label={t("devmcp.scripts")}
          onChange={(on) => void change(withScripts(props.settings, on))} />
        <span>
          {t("devmcp.scripts")} <span class="orvane-dim">{t("devmcp.scripts.hint")}</span>
        </span>
      </div>
      <div class="orvane-settings-line">
        <Toggle on={scripts() && props.settings.compactTools} disabled={off() || !scripts()} label={t("devmcp.compact")}
          onChange={(on) => void change({ ...props.settings, compactTools: on })} />
        <span>
          {t("devmcp.compact")}
          <Show when={!scripts()}>
            <span class="orvane-dim"> {t("devmcp.compact.note")}</span>
          </Show>
        </span>
      </div>
      <div class="orvane-settings-line">
        <Toggle on={scripts() && props.settings.groups?.tests !== false} disabled={off() || !scripts()} label={t("devmcp.tests")}
          title={scripts() ? undefined : t("devmcp.tests.note")} onChange={(on) => setGroup("tests", on)} />
        <span>
          {t("devmcp.tests")}
          <Show when={!scripts()}>
            <span class="orvane-dim" data-note="tests"> {t("devmcp.tests.note")}</span>
          </Show>
        </span>
      </div>
      <NumberField label="devmcp.test_runs_keep" value={props.settings.testRunsKeep ?? 50} min={1} max={1000} disabled={off()}
        onCommit={(n) => void change({ ...props.settings, testRunsKeep: n })} />
      <NumberField label="devmcp.slow_api_ms" value={props.settings.slowApiMs ?? 1500} min={100} max={120000} disabled={off()}
        onCommit={(n) => void change({ ...props.settings, slowApiMs: n })} />
    </Card>
  );
}

// ---- Coding tools -----------------------------------------------------------------------------------

interface Target {
  id: string;
  name: string;
  installed: boolean;
  upToDate: boolean;
  detected: boolean;
  pathDocumented: boolean;
  configPath?: string;
  error?: string;
}

interface Change {
  action: string;
  configPath?: string;
  backupPath?: string;
  cliCommand?: string[];
  note?: string;
}

function ClientsCard(props: { enabled: boolean; bridgeWarning?: string | null }) {
  const [targets, setTargets] = createSignal<Target[]>([]);
  const [listError, setListError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal<string | null>(null);
  const [report, setReport] = createSignal<{ lines: string[]; error: boolean } | null>(null);
  const load = async () => {
    try {
      setTargets(((await devmcpClientTargets()) as Target[] | null) ?? []);
      setListError(null);
    } catch (err) {
      setListError(describeError(err));
    }
  };
  onMount(() => void load());
  const act = async (target: Target, install: boolean) => {
    setBusy(target.id);
    try {
      const done = ((await (install ? devmcpClientInstall(target.id) : devmcpClientUninstall(target.id))) ?? {}) as Change;
      const lines = [t(`devmcp.clients.change.${done.action}` as TextKey, { client: target.name })];
      if (done.configPath) lines.push(t("devmcp.clients.file", { path: done.configPath }));
      if (done.backupPath) lines.push(t("devmcp.clients.backup", { path: done.backupPath }));
      if (done.cliCommand?.length) lines.push(t("devmcp.clients.ran", { command: done.cliCommand.join(" ") }));
      if (done.note) lines.push(t("devmcp.clients.note", { note: done.note }));
      if (["added", "updated", "removed"].includes(done.action)) lines.push(t("devmcp.clients.restart", { client: target.name }));
      setReport({ lines, error: false });
    } catch (err) {
      setReport({ lines: [t("devmcp.clients.failed", { client: target.name, error: describeError(err) })], error: true });
    } finally {
      setBusy(null);
      await load();
    }
  };
  const state = (x: Target) =>
    x.installed && x.upToDate ? ["devmcp.clients.connected", "#10b981"] as const
    : x.installed ? ["devmcp.clients.needs_update", "#f59e0b"] as const
    : x.detected ? ["devmcp.clients.detected", undefined] as const
    : ["devmcp.clients.not_detected", undefined] as const;
  const mainLabel = (x: Target): TextKey =>
    busy() === x.id ? "devmcp.clients.working" : !x.installed ? "devmcp.clients.connect" : !x.upToDate ? "devmcp.clients.update" : "devmcp.clients.disconnect";
  return (
    <Card title={t("devmcp.clients.title")}>
      <p class="orvane-dim">{t("devmcp.clients.desc")}</p>
      <Show when={!props.enabled}>
        <p class="orvane-dim">{t("devmcp.clients.mode_off")}</p>
      </Show>
      <Show when={props.bridgeWarning}>
        <div class="orvane-devmode-blocked" role="alert">
          <strong>{t("devmcp.clients.blocked")}</strong>
          <p>{props.bridgeWarning}</p>
        </div>
      </Show>
      <Show when={listError()}>
        <p class="orvane-error-text">{listError()}</p>
      </Show>
      <ul class="orvane-devmode-list">
        <For each={targets()}>
          {(x) => {
            const installing = () => !x.installed || !x.upToDate;
            return (
              <li data-target={x.id}>
                <div>
                  <strong>{x.name}</strong>{" "}
                  <span class="orvane-devmode-state" style={{ color: state(x)[1] }}>{t(state(x)[0])}</span>
                  <Show when={!x.pathDocumented}>
                    <span class="orvane-dim"> {t("devmcp.clients.unverified")}</span>
                  </Show>
                  <Show when={x.configPath}>
                    <div class="orvane-dim">{t("devmcp.clients.config", { path: x.configPath! })}</div>
                  </Show>
                  <Show when={x.error}>
                    <div class="orvane-error-text">{t("devmcp.clients.problem", { error: x.error! })}</div>
                  </Show>
                </div>
                <div class="orvane-devmode-actions">
                  <button type="button" class="orvane-button is-small"
                    disabled={busy() !== null || (installing() && (!!props.bridgeWarning || !props.enabled))}
                    title={installing() && props.bridgeWarning ? props.bridgeWarning : installing() && !props.enabled ? t("devmcp.clients.mode_off") : undefined}
                    onClick={() => void act(x, installing())}>
                    {t(mainLabel(x))}
                  </button>
                  <Show when={x.installed && !x.upToDate}>
                    <button type="button" class="orvane-button is-small" disabled={busy() !== null} onClick={() => void act(x, false)}>
                      {t("devmcp.clients.disconnect")}
                    </button>
                  </Show>
                </div>
              </li>
            );
          }}
        </For>
      </ul>
      <button type="button" class="orvane-button is-small" onClick={() => void load()}>{t("devmcp.clients.check")}</button>
      <Show when={report()}>
        <div classList={{ "orvane-error-text": report()!.error }} role="status">
          <For each={report()!.lines}>{(line) => <p>{line}</p>}</For>
        </div>
      </Show>
    </Card>
  );
}

// ---- Connection ---------------------------------------------------------------------------------------

function CopyButton(props: { text: string }) {
  const [copied, setCopied] = createSignal(false);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(props.text);
      setCopied(true);
      setTimeout(() => setCopied(false), 1500);
    } catch (err) {
      console.warn("[devmcp] could not copy to the clipboard:", err);
    }
  };
  return (
    <button type="button" class="orvane-button is-small" onClick={() => void copy()}>
      {t(copied() ? "devmcp.connection.copied" : "devmcp.connection.copy")}
    </button>
  );
}

function ConnectionCard() {
  const line = (): [TextKey, string | undefined, Record<string, string>?] => {
    const s = devStatus();
    if (!s) return ["devmcp.asking", undefined];
    if (!s.platformSupported) return ["devmcp.connection.unsupported", undefined];
    if (s.error) return ["devmcp.connection.error", "var(--danger)", { error: s.error }];
    if (s.settings.enabled) return s.listening ? ["devmcp.connection.listening", "#10b981"] : ["devmcp.connection.not_listening", undefined];
    return ["devmcp.connection.off", undefined];
  };
  const [disconnectError, setDisconnectError] = createSignal<string | null>(null);
  return (
    <Card title={t("devmcp.connection.title")}>
      <p class="orvane-devmode-status" style={{ color: line()[1] }}>{t(line()[0], line()[2])}</p>
      <h5>{t("devmcp.connection.terminal")}</h5>
      <p class="orvane-dim">{t("devmcp.connection.command_label")}</p>
      <div class="orvane-devmode-copyline">
        <code>{devStatus()?.connectCommand}</code>
        <CopyButton text={devStatus()?.connectCommand ?? ""} />
      </div>
      <h5>{t("devmcp.connection.agents")}</h5>
      <Show when={devClients().length > 0} fallback={<p class="orvane-dim">{t("devmcp.connection.none")}</p>}>
        <ul class="orvane-devmode-list">
          <For each={devClients()}>
            {(c) => (
              <li>
                <strong>{clientDisplayName(c.name ?? "") ?? t("devmcp.connection.unnamed")}</strong>
                <span class="orvane-dim">
                  {c.version ? ` ${c.version}` : ""} {t("devmcp.connection.since", { time: new Date(c.connectedAt).toLocaleTimeString() })}
                </span>
              </li>
            )}
          </For>
        </ul>
      </Show>
      <button type="button" class="orvane-button is-small" title={t("devmcp.connection.disconnect_tip")}
        disabled={!devStatus()?.settings.enabled || devClients().length === 0}
        onClick={() => disconnectAll().then(() => setDisconnectError(null), (err) => setDisconnectError(describeError(err)))}>
        {t("devmcp.connection.disconnect_all")}
      </button>
      <Show when={disconnectError()}>
        <p class="orvane-error-text">{disconnectError()}</p>
      </Show>
      <Show when={devStatus()?.auditLogPath}>
        <p class="orvane-dim">{t("devmcp.connection.audit")}</p>
        <div class="orvane-devmode-copyline">
          <code>{devStatus()!.auditLogPath}</code>
          <CopyButton text={devStatus()!.auditLogPath} />
        </div>
      </Show>
    </Card>
  );
}

// ---- Browser profiles ---------------------------------------------------------------------------------

interface ProfileInfo {
  id: string;
  label?: string;
  createdAt?: number;
  inUse?: boolean;
  openTabs?: string[];
  sizeBytes?: number;
}

function ProfilesCard() {
  const [list, setList] = createSignal<ProfileInfo[]>([]);
  const [error, setError] = createSignal<string | null>(null);
  const [confirming, setConfirming] = createSignal<string | null>(null);
  const [outcome, setOutcome] = createSignal<{ text: string; kind: "ok" | "warn" | "error" } | null>(null);
  const load = async () => {
    try {
      setList(((await browserProfilesList()) as ProfileInfo[] | null) ?? []);
      setError(null);
    } catch (err) {
      setError(describeError(err));
    }
  };
  onMount(() => void load());
  const remove = async (id: string) => {
    setConfirming(null);
    try {
      const done = await browserProfileDelete(id);
      if (done?.warning) setOutcome({ text: t("devmcp.profiles.delete_warning", { warning: done.warning }), kind: "warn" });
      else if (done?.removalPendingRestart) setOutcome({ text: t("devmcp.profiles.pending_restart"), kind: "ok" });
      else setOutcome({ text: t("devmcp.profiles.deleted"), kind: "ok" });
    } catch (err) {
      setOutcome({ text: t("devmcp.profiles.delete_failed", { error: describeError(err) }), kind: "error" });
    }
    await load();
  };
  const name = (p: ProfileInfo) => p.label || p.id;
  return (
    <Card title={t("devmcp.profiles.title")}>
      <p class="orvane-dim">{t("devmcp.profiles.desc")}</p>
      <Show when={error()}>
        <p class="orvane-error-text">{error()}</p>
      </Show>
      <Show when={list().length > 0} fallback={<p class="orvane-dim">{t("devmcp.profiles.none")}</p>}>
        <ul class="orvane-devmode-list">
          <For each={list()}>
            {(p) => {
              const tabs = () => p.openTabs?.length ?? (p.inUse ? 1 : 0);
              return (
                <li>
                  <div>
                    <strong>{name(p)}</strong>
                    <Show when={p.label && p.label !== p.id}>
                      <span class="orvane-dim"> {p.id}</span>
                    </Show>
                    <div class="orvane-dim">
                      <Show when={p.createdAt}>{t("devmcp.profiles.created", { date: new Date(p.createdAt!).toLocaleDateString() })} · </Show>
                      {p.sizeBytes ? t("devmcp.profiles.on_disk", { size: formatSize(p.sizeBytes) }) : t("devmcp.profiles.empty_store")}
                      <Show when={tabs() > 0}>
                        {" · "}
                        {tabs() === 1 ? t("devmcp.profiles.in_use_one") : t("devmcp.profiles.in_use_many", { count: tabs() })}
                      </Show>
                    </div>
                  </div>
                  <Show when={confirming() === p.id} fallback={
                    <button type="button" class="orvane-button is-small" disabled={tabs() > 0}
                      title={tabs() > 0 ? t("devmcp.profiles.close_first") : undefined} onClick={() => setConfirming(p.id)}>
                      {t("devmcp.profiles.delete")}
                    </button>
                  }>
                    <div class="orvane-devmode-confirm" role="alertdialog">
                      <span>{t("devmcp.profiles.confirm", { name: name(p) })}</span>
                      <button type="button" class="orvane-button is-small is-danger" onClick={() => void remove(p.id)}>
                        {t("devmcp.profiles.delete")}
                      </button>
                      <button type="button" class="orvane-button is-small" onClick={() => setConfirming(null)}>{t("common.cancel")}</button>
                    </div>
                  </Show>
                </li>
              );
            }}
          </For>
        </ul>
      </Show>
      <button type="button" class="orvane-button is-small" onClick={() => void load()}>{t("devmcp.profiles.check")}</button>
      <Show when={outcome()}>
        <p classList={{ "orvane-error-text": outcome()!.kind === "error", "orvane-warning-text": outcome()!.kind === "warn" }}>
          {outcome()!.text}
        </p>
      </Show>
    </Card>
  );
}

// ---- Projects -------------------------------------------------------------------------------------------

interface ProjectRow {
  name: string;
  root: string;
  origin: string;
  hasConfig: boolean;
  warnings?: string[];
  error?: string | null;
}

function ProjectsCard() {
  const [rows, setRows] = createSignal<ProjectRow[]>([]);
  const [listError, setListError] = createSignal<string | null>(null);
  const [typed, setTyped] = createSignal("");
  const [busy, setBusy] = createSignal(false);
  const [addError, setAddError] = createSignal<string | null>(null);
  const [expanded, setExpanded] = createSignal<Set<string>>(new Set());
  const toggle = (root: string) => {
    const next = new Set(expanded());
    if (next.has(root)) next.delete(root);
    else next.add(root);
    setExpanded(next);
  };
  const load = async () => {
    try {
      const reply = (await orvaneProjectsList()) as ProjectRow[] | { projects?: ProjectRow[] } | null;
      setRows(Array.isArray(reply) ? reply : (reply?.projects ?? []));
      setListError(null);
    } catch (err) {
      setRows([]);
      // Builds without the projects commands: an empty list, not an error.
      setListError(isUnknownCommand(err) ? null : describeError(err));
    }
  };
  onMount(() => void load());
  const add = async (root: string, clearTyped: boolean) => {
    setBusy(true);
    try {
      await orvaneProjectsAdd(root);
      setAddError(null);
      if (clearTyped) setTyped("");
    } catch (err) {
      setAddError(t("projects.add_failed", { error: describeError(err) }));
    } finally {
      setBusy(false);
      await load();
    }
  };
  const choose = async () => {
    try {
      const picked = await pickFolder(t("projects.picker_title"));
      if (picked !== null) await add(picked, false);
    } catch (err) {
      setAddError(t("projects.picker_failed", { error: describeError(err) }));
    }
  };
  return (
    <Card title={t("projects.title")} class="orvane-devmode-projects">
      <Show when={listError()}>
        <p class="orvane-error-text">{listError()}</p>
      </Show>
      <Show when={rows().length > 0} fallback={<Show when={!listError()}><p class="orvane-dim">{t("projects.empty")}</p></Show>}>
        <ul class="orvane-devmode-list">
          <For each={rows()}>
            {(p) => (
              <li>
                <div>
                  <strong>{p.name}</strong> <span class="orvane-dim">{p.root}</span>
                  <Show when={p.origin === "mcp"}><span class="orvane-devmode-tag">{t("projects.from_agent")}</span></Show>
                  <Show when={!p.hasConfig}><span class="orvane-devmode-tag">{t("projects.no_config")}</span></Show>
                  <Show when={(p.warnings?.length ?? 0) > 0}>
                    <span class="orvane-devmode-tag">{t("projects.warnings", { n: p.warnings!.length })}</span>
                  </Show>
                  <Show when={p.error}><div class="orvane-error-text">{p.error}</div></Show>
                </div>
                <button type="button" class="orvane-button is-small" aria-expanded={expanded().has(p.root)}
                  title={t("projects.expand_tip", { name: p.name })} onClick={() => toggle(p.root)}>
                  {t(expanded().has(p.root) ? "projects.collapse" : "projects.expand")}
                </button>
                <Show when={p.origin !== "mcp"}>
                  <button type="button" class="orvane-button is-small" title={t("projects.remove_tip", { name: p.name })}
                    onClick={() => void orvaneProjectsRemove(p.root).catch((err) => setListError(describeError(err))).then(load)}>
                    {t("projects.remove")}
                  </button>
                </Show>
                <Show when={expanded().has(p.root)}>
                  <ProjectDetails root={p.root} />
                </Show>
              </li>
            )}
          </For>
        </ul>
      </Show>
      <div class="orvane-devmode-add">
        <button type="button" class="orvane-button is-small" disabled={busy()} onClick={() => void choose()}>{t("projects.choose")}</button>
        <input type="text" value={typed()} placeholder={t("projects.path_placeholder")} onInput={(e) => setTyped(e.currentTarget.value)} />
        <button type="button" class="orvane-button is-small" disabled={busy() || typed().trim() === ""}
          onClick={() => void add(typed().trim(), true)}>
          {t("projects.add")}
        </button>
      </div>
      <Show when={addError()}>
        <p class="orvane-error-text">{addError()}</p>
      </Show>
      <p class="orvane-dim">{t("projects.env_scope")}</p>
      <details class="orvane-devmode-help">
        <summary>{t("projects.help_title")}</summary>
        <p>{t("projects.help_intro")}</p>
        <pre>{PROJECT_EXAMPLE}</pre>
        <p>{t("projects.help_sources")}</p>
        <p>{t("projects.env_scope")}</p>
        <p>{t("projects.help_script")}</p>
        <p class="orvane-dim">{t("projects.help_script_fields")}</p>
      </details>
    </Card>
  );
}



// ---- The tab --------------------------------------------------------------------------------------------

export function DeveloperTab() {
  onMount(() => void refresh());
  return (
    <div class="orvane-settings-tab orvane-devmode-tab" data-tab="developer">
      <h3>{t("devmcp.title")}</h3>
      <p class="orvane-dim">{t("devmcp.subtitle")}</p>
      <Show when={devStatus()} fallback={<p class="orvane-dim">{t("devmcp.asking")}</p>}>
        <ModeCard settings={devStatus()!.settings} supported={devStatus()!.platformSupported} />
        <ClientsCard enabled={devStatus()!.settings.enabled} bridgeWarning={devStatus()!.bridgeWarning} />
        <SettingsCard settings={devStatus()!.settings} />
        <ConnectionCard />
        <ProfilesCard />
        <ProjectsCard />
      </Show>
    </div>
  );
}
