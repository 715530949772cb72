// Shapes of the command results that the UI reads. A reply that does not match rejects with a message
// naming the command, so a view never works on a half-understood answer.
import * as v from "valibot";

export const SurfaceSchema = v.picklist(["main", "pip"]);

/** `playback_owner`: the surface that may play, or nothing while none does. */
export const PlaybackOwnerSchema = v.nullable(SurfaceSchema);

/** `pip_handoff_take` and `pip_handoff_put`: the record passed between the two windows. */
export const HandoffSchema = v.looseObject({
  v: v.literal(1),
  source: v.unknown(),
  snapshot: v.unknown(),
  timeIsKnown: v.boolean(),
});

/** `pip_handoff_take`: the stored record, or nothing when none was put. */
export const TakenHandoffSchema = v.nullable(HandoffSchema);

/** `gateway_sign`: the request signature, or nothing when the core has no key. */
export const GatewaySignatureSchema = v.nullable(v.string());

/** `streaming_app_mount`: the id of the tab that shows the service. */
export const TabIdSchema = v.pipe(v.string(), v.minLength(1));

/** `browser_tab_open`: the page of a tab that was open already and kept it, or nothing for one that loads. */
export const TabOpenedSchema = v.nullable(v.looseObject({ kept: v.literal(true), url: v.string(), title: v.string() }));

/** `browser_profile_delete`: a warning when the data could not be proven gone, or a removal left to the restart. */
export const ProfileDeletedSchema = v.nullable(
  v.looseObject({ warning: v.optional(v.string()), removalPendingRestart: v.optional(v.boolean()) }),
);

/** `browser_tab_clear_site_data`: the domains cleared and the host they were read from. */
export const SiteDataClearedSchema = v.nullable(
  v.looseObject({ cleared: v.optional(v.array(v.string())), host: v.optional(v.string()) }),
);

/** `whats_new_list`: only the running version is read here; the notes have their own reader. */
export const CurrentVersionSchema = v.nullable(v.looseObject({ currentVersion: v.optional(v.string()) }));

/** `devtools_errors_summary`: each tab's error counts. */
export const ErrorsSummarySchema = v.nullable(
  v.looseObject({
    tabs: v.optional(
      v.array(v.looseObject({ tabId: v.string(), total: v.optional(v.number()), unseen: v.optional(v.number()) })),
    ),
  }),
);

/** `devtools_errors_list`: the groups changed since the sequence number asked for, and the next one. */
export const ErrorGroupsSchema = v.nullable(
  v.looseObject({ groups: v.optional(v.array(v.unknown())), nextSeq: v.optional(v.number()) }),
);

/** `kept_secrets_status` and `kept_secrets_unlock`: how far the read of the kept secrets got. */
export const KeptSecretsStateSchema = v.looseObject({ state: v.picklist(["known", "reading", "locked", "unreadable"]) });

/** `tests_run`: the run's id, and the tab it plays in once the core knows it. */
export const RunStartedSchema = v.looseObject({ runId: v.pipe(v.string(), v.minLength(1)), tabId: v.optional(v.string()) });

/** `tests_collection_run`: the id of the collection run it started. */
export const CollectionRunStartedSchema = v.looseObject({ collectionRunId: v.pipe(v.string(), v.minLength(1)) });

/** Resolves to the reply when it has the schema's shape; rejects with a readable reason otherwise. */
export async function checkedResult<const S extends v.GenericSchema>(
  cmd: string,
  reply: Promise<unknown>,
  schema: S,
): Promise<v.InferOutput<S>> {
  const result = v.safeParse(schema, await reply);
  if (result.success) return result.output;
  const issue = result.issues[0];
  const path = issue.path?.map((p) => String(p.key)).join(".");
  throw new Error(`unexpected reply from ${cmd}${path ? ` at ${path}` : ""}: ${issue.message}`);
}
