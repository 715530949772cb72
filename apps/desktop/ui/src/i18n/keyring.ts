// Texts of the window's keyring line, merged into the main tables (en.ts, es.ts). Same keys and
// placeholders in both languages.
export const keyringEn = {
  "keyring.locked": "The keyring is locked: agents and the developer tools wait for the secrets typed into the tabs restored from your last session.",
  "keyring.unreadable": "The keyring did not answer: agents and the developer tools wait for the secrets typed into the tabs restored from your last session.",
  "keyring.unlock": "Unlock",
  "keyring.gone": "The keyring that kept the secrets typed into the tabs of your last session no longer exists, so they are gone. New ones are kept in your default keyring.",
  "keyring.dismiss": "Dismiss",
};

export const keyringEs: Record<keyof typeof keyringEn, string> = {
  "keyring.locked": "El llavero está bloqueado: los agentes y las herramientas de desarrollo esperan los secretos escritos en las pestañas restauradas de tu última sesión.",
  "keyring.unreadable": "El llavero no respondió: los agentes y las herramientas de desarrollo esperan los secretos escritos en las pestañas restauradas de tu última sesión.",
  "keyring.unlock": "Desbloquear",
  "keyring.gone": "El llavero que guardaba los secretos escritos en las pestañas de tu última sesión ya no existe, así que se han perdido. Los nuevos se guardan en tu llavero predeterminado.",
  "keyring.dismiss": "Descartar",
};
