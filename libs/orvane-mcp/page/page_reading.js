  // Reading: the document's HTML for the deriver (secrets taken out of the copy) and its readable
  // text with headings and links.
  const readingOps = (() => {
    const maxHtml = 5242880;
    const secretName = /pass|secret|token|api[-_]?key|auth|session|csrf|otp|credential|private/i;
    const sensitiveHint = /password|one-time-code|cc-(number|csc|exp)/i;

    function html() {
      const copy = document.documentElement.cloneNode(true);
      for (const el of copy.querySelectorAll('input, textarea')) {
        const type = (el.getAttribute('type') || '').toLowerCase();
        const named = (el.getAttribute('name') || '') + ' ' + (el.getAttribute('id') || '');
        const hint = el.getAttribute('autocomplete') || '';
        if (type === 'password' || (type === 'hidden' && secretName.test(named)) || sensitiveHint.test(hint)) {
          el.removeAttribute('value');
          if (el.tagName === 'TEXTAREA') el.textContent = '';
        }
      }
      for (const meta of copy.querySelectorAll('meta[name]')) {
        if (secretName.test(meta.getAttribute('name') || '')) meta.removeAttribute('content');
      }
      const text = '<!doctype html>' + copy.outerHTML;
      const truncated = text.length > maxHtml;
      return { url: location.href, title: document.title, html: truncated ? text.slice(0, maxHtml) : text, truncated };
    }

    const clampInt = (v, dflt, lo, hi) => {
      const n = Number.isFinite(Number(v)) && v !== null && v !== '' ? Math.trunc(Number(v)) : dflt;
      return Math.min(hi, Math.max(lo, n));
    };
    const textOf = (el) => String(el.innerText ?? el.textContent ?? '');
    const upTo = (s, n) => (s.length > n ? s.slice(0, n) : s);
    const tidy = (s) => s.replace(/[ \t]+/g, ' ').replace(/\n{3,}/g, '\n\n').trim();

    function mainBlock() {
      for (const el of document.querySelectorAll('main, [role="main"], article')) {
        if (textOf(el).trim().length >= 200) return el;
      }
      const byParent = new Map();
      for (const p of document.querySelectorAll('p')) {
        const parent = p.parentElement;
        if (parent) byParent.set(parent, (byParent.get(parent) || 0) + textOf(p).trim().length);
      }
      let best = null;
      let most = 0;
      for (const [el, size] of byParent) if (size > most) { best = el; most = size; }
      return best || document.body || document.documentElement;
    }

    function readable(args) {
      const maxText = clampInt(args.maxText, 8000, 500, 50000);
      const maxLinks = clampInt(args.maxLinks, 150, 0, 500);
      const full = tidy(textOf(mainBlock()));
      const truncated = full.length > maxText;
      const headings = [];
      for (const h of document.querySelectorAll('h1, h2, h3, h4, h5, h6')) {
        if (headings.length >= 60) break;
        const text = norm(textOf(h));
        if (!text || !visible(h)) continue;
        headings.push({ level: Number(h.tagName.slice(1)), text: upTo(text, 160) });
      }
      const seen = new Set();
      const links = [];
      for (const a of document.querySelectorAll('a[href]')) {
        if (!/^https?:$/.test(a.protocol || '')) continue;
        const text = norm(textOf(a));
        if (!text || !visible(a)) continue;
        const key = text + '\u0000' + a.href;
        if (seen.has(key)) continue;
        seen.add(key);
        if (links.length < maxLinks) links.push({ text: upTo(text, 120), href: upTo(a.href, 300) });
      }
      return {
        url: location.href, title: document.title, text: truncated ? full.slice(0, maxText) + '…' : full, truncated,
        headings, links, linksTotal: seen.size,
      };
    }

    return { html, readable };
  })();
