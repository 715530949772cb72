// The backends that plugin and test commands go through: the shell unless one is put in its place.
import { invoke } from "../ipc";

export interface Backend {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
}

const shellBackend: Backend = { invoke: (cmd, args) => invoke(cmd, args) };
let pluginBackend: Backend = shellBackend;
let testsBackend: Backend = shellBackend;

export function setPluginBackend(backend?: Backend): void {
  pluginBackend = backend ?? shellBackend;
}
export function currentPluginBackend(): Backend {
  return pluginBackend;
}
export function setTestsBackend(backend?: Backend): void {
  testsBackend = backend ?? shellBackend;
}
export function currentTestsBackend(): Backend {
  return testsBackend;
}
