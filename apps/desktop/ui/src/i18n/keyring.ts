// Texts of the window's keyring line, merged into the main tables (en.ts, es.ts). Same keys and
// placeholders in both languages.
export const keyringEn = {
  "keyring.locked": "The keyring is locked: agents and the developer tools wait for the secrets typed into the tabs restored from your last session.",
  "keyring.unreadable": "The keyring did not answer: agents and the developer tools wait for the secrets typed into the tabs restored from your last session.",
  "keyring.unlock": "Unlock",
};

export const keyringEs: Record<keyof typeof keyringEn, string> = {
  "keyring.locked": "El llavero está bloqueado: los agentes y las herramientas de desarrollo esperan los secretos escritos en las pestañas restauradas de tu última sesión.",
  "keyring.unreadable": "El llavero no respondió: los agentes y las herramientas de desarrollo esperan los secretos escritos en las pestañas restauradas de tu última sesión.",
  "keyring.unlock": "Desbloquear",
};
