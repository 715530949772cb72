// The DevTools drawer: the Error Inbox, the capture feed's lists and recorded test runs.
import { invoke } from "../ipc";
import { checkedResult, ErrorGroupsSchema, ErrorsSummarySchema } from "../results";
import { compact } from "./args";

export const DEVTOOLS_ACTIVITY_EVENT = "devtools:activity";
export const DEVTOOLS_ERRORS_EVENT = "devtools:errors";

export const devtoolsErrorsList = (tabId: string, sinceSeq?: number) =>
  checkedResult("devtools_errors_list", invoke("devtools_errors_list", compact({ tabId, sinceSeq })), ErrorGroupsSchema);
export const devtoolsErrorsClear = (tabId: string) => invoke("devtools_errors_clear", { tabId });
export const devtoolsErrorsSummary = () =>
  checkedResult("devtools_errors_summary", invoke("devtools_errors_summary"), ErrorsSummarySchema);
export const devtoolsErrorsMarkSeen = (tabId: string) => invoke("devtools_errors_mark_seen", { tabId });
export const devtoolsWatch = (tabId: string, on: boolean) => invoke("devtools_watch", { tabId, on });
export const devtoolsNetworkList = (tabId: string, sinceSeq?: number, limit?: number) =>
  invoke("devtools_network_list", compact({ tabId, sinceSeq, limit }));
export const devtoolsConsoleList = (tabId: string, sinceSeq?: number, limit?: number) =>
  invoke("devtools_console_list", compact({ tabId, sinceSeq, limit }));
export const devtoolsNavigationsList = (tabId: string, sinceSeq?: number) =>
  invoke("devtools_navigations_list", compact({ tabId, sinceSeq }));
export const devtoolsActivityClear = (tabId: string, what: string) =>
  invoke("devtools_activity_clear", { tabId, what });
export const devtoolsPerfList = (tabId: string, sinceSeq?: number) =>
  invoke("devtools_perf_list", compact({ tabId, sinceSeq }));
export const devtoolsPerfHistory = (url: string, limit?: number) =>
  invoke("devtools_perf_history", compact({ url, limit }));
export const devtoolsTestRunsList = (limit?: number) => invoke("devtools_test_runs_list", compact({ limit }));
export const devtoolsTestRunOpen = (id: string, reveal = false) => invoke("devtools_test_run_open", { id, reveal });
