// Argument helpers shared by the command families; not part of the API itself.
export type Args = Record<string, unknown>;

/** Drops keys whose value is undefined ("optional" keys are left out, not sent as null). */
export function compact(args: Args): Args {
  const out: Args = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value;
  return out;
}

export const nothing = (): undefined => undefined;

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}
