// Texts of reading aloud, merged into the main tables (en.ts, es.ts).
export const speechEn = {
  "speech.read_aloud": "Read aloud",
  "speech.stop": "Stop reading",
  "speech.speaking": "Speaking...",
  // Listen, in the synthesis panel and the article reader.
  "synthesis.listen": "Listen",
  "synthesis.playing": "Playing…",
  "synthesis.played": "Played",
  "synthesis.voice_choice": "Voice",
  "synthesis.voices.edge": "Neural voices",
  "synthesis.voices.system": "System voices",
  "player.pause": "Pause",
};

export const speechEs: Record<keyof typeof speechEn, string> = {
  "speech.read_aloud": "Leer en voz alta",
  "speech.stop": "Dejar de leer",
  "speech.speaking": "Hablando...",
  "synthesis.listen": "Escuchar",
  "synthesis.playing": "Reproduciendo…",
  "synthesis.played": "Escuchado",
  "synthesis.voice_choice": "Voz",
  "synthesis.voices.edge": "Voces neuronales",
  "synthesis.voices.system": "Voces del sistema",
  "player.pause": "Pausa",
};
