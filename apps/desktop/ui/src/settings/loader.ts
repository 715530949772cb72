// A list a settings tab loads when it opens and again on Refresh: the last answer, or why it failed.
import { createSignal, onMount } from "solid-js";

export interface Loaded<T> {
  loading: boolean;
  data?: T;
  error?: unknown;
}

export function createLoader<T>(load: () => Promise<T>) {
  const [state, setState] = createSignal<Loaded<T>>({ loading: true });
  let run = 0;
  const reload = () => {
    const mine = ++run;
    setState((s) => ({ ...s, loading: true }));
    load().then(
      (data) => mine === run && setState({ loading: false, data }),
      (error: unknown) => mine === run && setState({ loading: false, error }),
    );
  };
  onMount(reload);
  return [state, reload] as const;
}
