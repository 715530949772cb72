// Which encrypted-media systems this engine really offers, measured once per page when a stream
// fails for lack of one, so the error can say what is missing.
import { describeError, measureCapability } from "../runtime/capability";

export type EmeSupport = "usable" | "announced-but-unusable" | "unsupported";

export interface EmeSystem {
  keySystem: string;
  support: EmeSupport;
  detail: string;
}

const VIDEO = { contentType: 'video/mp4; codecs="avc1.42E01E"' };
const AUDIO = { contentType: 'audio/mp4; codecs="mp4a.40.2"' };

function configurations(keySystem: string): MediaKeySystemConfiguration[] {
  if (keySystem.startsWith("com.apple.fps")) {
    return ["sinf", "skd", "cenc"].map((type) => ({ initDataTypes: [type], videoCapabilities: [VIDEO], audioCapabilities: [AUDIO] }));
  }
  if (keySystem === "com.microsoft.playready.recommendation") {
    return [
      { initDataTypes: ["cenc"], videoCapabilities: [{ ...VIDEO, robustness: "HW_SECURE_ALL" }], audioCapabilities: [{ ...AUDIO, robustness: "HW_SECURE_CRYPTO" }] },
      { initDataTypes: ["cenc"], videoCapabilities: [{ ...VIDEO, robustness: "SW_SECURE_DECODE" }] },
    ];
  }
  return [
    { initDataTypes: ["cenc"], videoCapabilities: [VIDEO], audioCapabilities: [AUDIO] },
    { initDataTypes: ["cenc"], videoCapabilities: [VIDEO] },
    { initDataTypes: ["keyids"], videoCapabilities: [VIDEO] },
  ];
}

export const KEY_SYSTEMS = ["com.widevine.alpha", "com.apple.fps", "com.apple.fps.1_0", "com.microsoft.playready", "com.microsoft.playready.recommendation"];

async function measureOne(keySystem: string): Promise<EmeSystem> {
  if (typeof navigator.requestMediaKeySystemAccess !== "function") {
    return { keySystem, support: "unsupported", detail: "navigator.requestMediaKeySystemAccess is not a function — no EME in this webview" };
  }
  const refusals: string[] = [];
  const configs = configurations(keySystem);
  for (let i = 0; i < configs.length; i++) {
    let access: MediaKeySystemAccess;
    try {
      access = await navigator.requestMediaKeySystemAccess(keySystem, [configs[i]!]);
    } catch (err) {
      refusals.push(`config ${i}: ${describeError(err)}`);
      continue;
    }
    let keys: MediaKeys | null = null;
    const report = await measureCapability({
      announce: async () => {
        keys = await access.createMediaKeys();
        return true;
      },
      confirm: () => keys !== null,
      timeoutMs: 4000,
      pollMs: 250,
    });
    return { keySystem, support: report.verdict, detail: report.detail };
  }
  return { keySystem, support: "unsupported", detail: refusals.join("; ") };
}

let measured: Promise<EmeSystem[]> | null = null;

export function measureEme(): Promise<EmeSystem[]> {
  measured ??= (async () => {
    const out: EmeSystem[] = [];
    for (const keySystem of KEY_SYSTEMS) out.push(await measureOne(keySystem));
    return out;
  })();
  return measured;
}
