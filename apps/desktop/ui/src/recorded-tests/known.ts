// How many saved tests the panel's store last listed (0 until it loads), for the sidebar row's choice
// to show itself without loading the panel's code.
import { createSignal } from "solid-js";

export const [knownTests, setKnownTests] = createSignal(0);
