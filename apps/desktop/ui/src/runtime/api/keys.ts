// Provider keys and the secrets kept for them.
import { invoke } from "../ipc";

export const byokLlmComplete = (provider: string, body: unknown) => invoke("byok_llm_complete", { provider, body });
/** `asked`: the user's own "Read again", which may show the keyring's dialog after one was dismissed. */
export const byokLlmHasKey = (provider: string, asked = false) => invoke("byok_llm_has_key", asked ? { provider, asked } : { provider });
export const secretSet = (scope: string, key: string, value: string) => invoke("secret_set", { scope, key, value });
export const secretGet = (scope: string, key: string) => invoke("secret_get", { scope, key });
export const secretDelete = (scope: string, key: string) => invoke("secret_delete", { scope, key });
export const secretList = (scope: string) => invoke("secret_list", { scope });
