// Texts of the what's-new dialog, the link chooser and the status line of a window that came back
// after its page's process ended, merged into the main tables (en.ts, es.ts).
// Same keys and placeholders in both languages.
export const dialogsEn = {
  "whats_new.title": "What's new in Orvane {version}",
  "whats_new.updated_from": "Updated from version {version}",
  "whats_new.close": "Close what's new",
  "whats_new.version": "Version {version}",
  "whats_new.opt_out": "Don't show this after updates",
  "whats_new.ok": "Got it",
  "app.recovered": "view reloaded after its process ended",

  "link.choose.title": "How do you want to open this link?",
  "link.choose.read": "Read it here",
  "link.choose.read_desc": "Orvane reads the page and shows it as a clean card.",
  "link.choose.browse": "Open in a browser panel",
  "link.choose.browse_desc": "The full page, in a panel on your canvas.",
  "link.choose.remember": "Remember my choice",
  "link.choose.remember_hint": "Applies to reading or browsing; change it in Settings.",
  "link.choose.external": "Open in my browser",
  "link.choose.external_hint": "Hold {key} while clicking a link to open it in your browser directly.",
  "minitv.watch": "Watch in Mini TV",
  "minitv.watch_desc": "Plays the video in the floating player while you keep working.",
};

export const dialogsEs: Record<keyof typeof dialogsEn, string> = {
  "whats_new.title": "Novedades de Orvane {version}",
  "whats_new.updated_from": "Actualizado desde la versión {version}",
  "whats_new.close": "Cerrar las novedades",
  "whats_new.version": "Versión {version}",
  "whats_new.opt_out": "No mostrar esto después de actualizar",
  "whats_new.ok": "Entendido",
  "app.recovered": "vista recargada al terminar su proceso",

  "link.choose.title": "¿Cómo quieres abrir este enlace?",
  "link.choose.read": "Leerlo aquí",
  "link.choose.read_desc": "Orvane lee la página y la muestra como una tarjeta limpia.",
  "link.choose.browse": "Abrir en un panel del navegador",
  "link.choose.browse_desc": "La página completa, en un panel de tu lienzo.",
  "link.choose.remember": "Recordar mi elección",
  "link.choose.remember_hint": "Vale para leer o navegar; puedes cambiarlo en Ajustes.",
  "link.choose.external": "Abrir en mi navegador",
  "link.choose.external_hint": "Mantén {key} al hacer clic en un enlace para abrirlo directamente en tu navegador.",
  "minitv.watch": "Ver en Mini TV",
  "minitv.watch_desc": "Reproduce el vídeo en el reproductor flotante mientras sigues trabajando.",
};
