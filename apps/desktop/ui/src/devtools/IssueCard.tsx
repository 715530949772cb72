// One issue (a group of equal errors): what failed, how often and when, the request, the source
// and the stack, with Copy for AI, Ask AI and a jump to the network or console row.
import { For, Show } from "solid-js";
import { t } from "../i18n/translate";
import { formatMs } from "./format";
import { isSensitiveHeader, issueTitle, relativeTime } from "./issues";
import { prettyBody } from "./reports";
import type { Issue } from "./types";
import { Icon, type IconName } from "../icons/icons";

const ICONS: Record<string, IconName> = { console: "warning", exception: "failed", rejection: "failed", http: "exchange", network: "bolt", slow: "timer", resource: "image" };

function Headers(props: { title: string; headers?: [string, string][] }) {
  return (
    <Show when={(props.headers?.length ?? 0) > 0}>
      <h5>{props.title}</h5>
      <dl>
        <For each={props.headers}>
          {([name, value]) => <><dt>{name}</dt><dd>{isSensitiveHeader(name) ? t("errors.redacted") : value}</dd></>}
        </For>
      </dl>
    </Show>
  );
}

export function IssueCard(props: {
  issue: Issue;
  onCopy: () => void;
  onAsk: () => void;
  onShow?: () => void;
}) {
  const issue = () => props.issue;
  const isRequest = () => !!issue().request || ["http", "network", "slow", "resource"].includes(issue().kind);
  const snippet = () => {
    const r = issue().source?.resolved;
    if (!r?.snippet) return undefined;
    const start = r.snippetStart ?? r.line;
    return r.snippet.split("\n").map((text, i) => ({ n: start + i, text, mark: start + i === r.line }));
  };
  return (
    <li class="orvane-issue" data-issue-kind={issue().kind} data-issue-id={issue().id}>
      <div class="orvane-issue-head">
        <span class="orvane-issue-icon" aria-hidden="true"><Icon name={ICONS[issue().kind] ?? "dot"} size={14} /></span>
        <strong class="orvane-issue-title">{issueTitle(issue())}</strong>
        <Show when={issue().count > 1}><span class="orvane-devtools-count">×{issue().count}</span></Show>
        <span class="orvane-devtools-muted">{relativeTime(issue().lastTs)}</span>
      </div>
      <Show when={issue().pageUrl}><div class="orvane-devtools-muted">{issue().pageUrl}</div></Show>
      <Show when={issue().action}>
        {(a) => <div class="orvane-devtools-muted">{t("errors.report.action")}: {a().kind} “{a().label}”</div>}
      </Show>
      <Show when={issue().request}>
        {(r) => (
          <details class="orvane-issue-more">
            <summary>{r().method.toUpperCase()} {r().url}{r().status !== undefined ? ` → ${r().status}` : ""}
              {r().durationMs !== undefined ? ` · ${formatMs(r().durationMs!)}` : ""}</summary>
            <Headers title={t("errors.report.request_headers")} headers={r().requestHeaders} />
            <Headers title={t("errors.report.response_headers")} headers={r().responseHeaders} />
            <Show when={r().responseBodyPreview}>{(body) => <pre>{prettyBody(body())}</pre>}</Show>
          </details>
        )}
      </Show>
      <Show when={issue().source}>
        {(s) => (
          <div class="orvane-issue-source">
            <Show when={snippet()}>
              <pre class="orvane-issue-snippet"><For each={snippet()}>
                {(line) => <div classList={{ "is-error-line": line.mark }}>{String(line.n).padStart(4)} {line.text}</div>}
              </For></pre>
            </Show>
            <div class="orvane-devtools-muted">
              {s().resolved ? `${s().resolved!.file}:${s().resolved!.line}:${s().resolved!.col} · ` : ""}
              {t("devtools.issues.compiled", { location: `${s().url}:${s().line}:${s().col}` })}
            </div>
          </div>
        )}
      </Show>
      <Show when={issue().stack}>{(stack) => <details><summary>{t("errors.report.stack")}</summary><pre>{stack()}</pre></details>}</Show>
      <div class="orvane-issue-actions">
        <button type="button" onClick={() => props.onCopy()}>{t("devtools.copy_ai")}</button>
        <button type="button" onClick={() => props.onAsk()}>{t("devtools.ask")}</button>
        <Show when={props.onShow}>
          <button type="button" onClick={() => props.onShow!()}>
            {t(isRequest() ? "devtools.issues.show_network" : "devtools.issues.show_console")}
          </button>
        </Show>
      </div>
    </li>
  );
}
