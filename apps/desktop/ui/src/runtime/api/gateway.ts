// The gateway's request signature.
import { invoke } from "../ipc";
import { checkedResult, GatewaySignatureSchema } from "../results";

/** The signature header for gateway calls; empty when the core has no key. Never rejects. */
export async function gatewaySigHeaders(): Promise<Record<string, string>> {
  try {
    const sig = await checkedResult("gateway_sign", invoke("gateway_sign"), GatewaySignatureSchema);
    return sig ? { "x-gateway-sig": sig } : {};
  } catch {
    return {};
  }
}
