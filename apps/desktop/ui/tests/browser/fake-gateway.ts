// The maker's gateway as the browser tests meet it on loopback: speech (a WAV written with Python's
// `wave`) and its voice list. A text containing "slow" is answered after 800 ms, one containing
// "fail" with 500, one containing "long" with 4 s of sound instead of 0.3 s. Every speech request is
// logged for the tests to read back.
import { execFileSync } from "node:child_process";
import type { IncomingMessage, ServerResponse } from "node:http";

export interface SpeechRequest {
  text: string;
  voice: string;
  contentType: string;
}

const WAV_SCRIPT = `
import io, math, struct, sys, wave
buf = io.BytesIO()
with wave.open(buf, "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
    w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / 8000))) for i in range(int(sys.argv[1]))))
sys.stdout.buffer.write(buf.getvalue())
`;

let wav: Buffer | undefined;
let longWav: Buffer | undefined;
const log: SpeechRequest[] = [];

function body(req: IncomingMessage): Promise<string> {
  return new Promise((ok) => {
    const parts: Buffer[] = [];
    req.on("data", (c: Buffer) => parts.push(c));
    req.on("end", () => ok(Buffer.concat(parts).toString("utf8")));
  });
}

/** Answers the request when it is one of the gateway's; false when it is not. */
export function fakeGateway(path: string, req: IncomingMessage, res: ServerResponse): boolean {
  if (path === "/gateway/v1/tts/voices") {
    res.writeHead(200, { "Content-Type": "application/json" }).end(
      JSON.stringify({ voices: [{ id: "en-US-AriaNeural", locale: "en-US" }, { id: "es-ES-ElviraNeural", locale: "es-ES" }], default: "en-US-AriaNeural" }),
    );
    return true;
  }
  if (path === "/gateway/_speech-log") {
    res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(log));
    return true;
  }
  if (path !== "/gateway/v1/tts" || req.method !== "POST") return false;
  wav ??= execFileSync("python3", ["-c", WAV_SCRIPT, "2400"]);
  longWav ??= execFileSync("python3", ["-c", WAV_SCRIPT, "32000"]);
  void body(req).then((text) => {
    const request = JSON.parse(text) as { text: string; voice: string };
    log.push({ text: request.text, voice: request.voice, contentType: String(req.headers["content-type"]) });
    const answer = () => {
      if (request.text.includes("fail")) res.writeHead(500).end("no voice today");
      else {
        const sound = request.text.includes("long") ? longWav! : wav!;
        res.writeHead(200, { "Content-Type": "audio/wav", "Content-Length": sound.length }).end(sound);
      }
    };
    if (request.text.includes("slow")) setTimeout(answer, 800);
    else answer();
  });
  return true;
}
