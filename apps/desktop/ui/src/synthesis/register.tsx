// The synthesis panel's kind.
import { registerPanelKind } from "../canvas/ui-state";
import { SynthesisBody } from "./SynthesisBody";

registerPanelKind("synthesis", { body: SynthesisBody });
