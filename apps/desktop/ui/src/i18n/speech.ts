// Texts of reading aloud, merged into the main tables (en.ts, es.ts).
export const speechEn = {
  "speech.read_aloud": "Read aloud",
  "speech.stop": "Stop reading",
  "speech.speaking": "Speaking...",
};

export const speechEs: Record<keyof typeof speechEn, string> = {
  "speech.read_aloud": "Leer en voz alta",
  "speech.stop": "Dejar de leer",
  "speech.speaking": "Hablando...",
};
