// What the projects card shows of one project's configuration view (orvane_config_get), and which
// credential fields the user may set here.

export type SecretSource = "keychain" | "env" | "local" | "plain";
export type SecretTarget = "keychain" | "local";

export interface ProjectField {
  field: string;
  source: SecretSource;
  reference?: string;
  set?: boolean;
  origins?: string[];
}
export interface ProjectCredential {
  name: string;
  username?: string;
  ready: boolean;
  fields: ProjectField[];
}
export interface ProjectEnvRow {
  name: string;
  baseUrl: string;
  origin?: string;
  protected?: boolean;
}
export interface ProjectConfigView {
  projectRoot: string;
  project?: string;
  hasConfig: boolean;
  error?: string;
  envs: ProjectEnvRow[];
  defaultEnv: string;
  credentials: ProjectCredential[];
  secretsLocal: { exists?: boolean; ignored: boolean };
  warnings: string[];
}

// Reads the command's answer defensively: anything missing reads as empty.
export function readConfigView(value: unknown): ProjectConfigView {
  const v = (value ?? {}) as Partial<ProjectConfigView>;
  return {
    projectRoot: typeof v.projectRoot === "string" ? v.projectRoot : "",
    project: typeof v.project === "string" ? v.project : undefined,
    hasConfig: v.hasConfig === true,
    error: typeof v.error === "string" ? v.error : undefined,
    envs: Array.isArray(v.envs) ? v.envs.filter((e) => e && typeof e.name === "string") : [],
    defaultEnv: typeof v.defaultEnv === "string" ? v.defaultEnv : "",
    credentials: Array.isArray(v.credentials)
      ? v.credentials.filter((c) => c && typeof c.name === "string").map((c) => ({ ...c, fields: Array.isArray(c.fields) ? c.fields : [] }))
      : [],
    secretsLocal: { exists: v.secretsLocal?.exists === true, ignored: v.secretsLocal?.ignored === true },
    warnings: Array.isArray(v.warnings) ? v.warnings.filter((w) => typeof w === "string") : [],
  };
}

// Where a new value of the field goes when the user types one here: the keychain, or the local
// secrets file while git ignores it. A file that does not exist yet is not checked by the view (its
// ignored flag is false then): saving creates it, and the save's own git guard refuses it when git
// would not ignore it. Environment variables and plain values are set elsewhere.
export function editTarget(field: ProjectField, view: ProjectConfigView): SecretTarget | null {
  if (field.source === "keychain") return "keychain";
  if (field.source === "local" && (view.secretsLocal.ignored || !view.secretsLocal.exists)) return "local";
  return null;
}

// Why a field has no editor: it comes from the environment, or the local file is not git-ignored.
export function fieldNote(field: ProjectField, view: ProjectConfigView): "env" | "local_not_ignored" | null {
  if (field.source === "env") return "env";
  if (field.source === "local" && view.secretsLocal.exists && !view.secretsLocal.ignored) return "local_not_ignored";
  return null;
}
