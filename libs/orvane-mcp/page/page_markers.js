  // The action marker of recorded tests: a box around the target, a ripple at its centre and a
  // caption, drawn for the person watching and for the run's screenshots. It lives in a closed shadow
  // root of an aria-hidden element that takes no pointer events and shows its caption as generated
  // content, so snapshots, finds, checks and hit tests never see it and it never catches a click.
  const markers = (() => {
    const colour = '#ff3b6b';
    const css = `
      .box { position: absolute; box-sizing: border-box; border: 3px solid ${colour}; border-radius: 6px;
        box-shadow: 0 0 0 4px rgba(255, 59, 107, .35); }
      .dot, .ring { position: absolute; width: 18px; height: 18px; margin: -9px 0 0 -9px; border-radius: 50%;
        box-sizing: border-box; }
      .dot { background: ${colour}; border: 3px solid #fff; }
      .ring { border: 3px solid ${colour}; animation: orvane-ripple 1s ease-out infinite; }
      @keyframes orvane-ripple { from { transform: scale(1); opacity: 1; } to { transform: scale(4); opacity: 0; } }
      .caption { position: absolute; max-width: 60vw; padding: 6px 10px; border-radius: 6px;
        background: rgba(20, 20, 28, .92); color: #fff; font: 600 13px/1.3 system-ui, sans-serif;
        white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
      .caption::after { content: attr(data-caption); }`;
    let host = null;
    let root = null;
    let removal = 0;
    const sensitiveField = (el) => {
      if (!el || !el.getAttribute) return false;
      if (el.tagName === 'INPUT' && (el.getAttribute('type') || '').toLowerCase() === 'password') return true;
      return /(^|\s)(cc-|one-time-code|current-password|new-password)/i.test(el.getAttribute('autocomplete') || '');
    };
    // Constructed style sheets are not subject to the page's style policy; a style element is the
    // fallback for engines without them.
    function styled(shadow) {
      try {
        const sheet = new CSSStyleSheet();
        sheet.replaceSync(css);
        shadow.adoptedStyleSheets = [sheet];
      } catch (e) {
        const sheet = document.createElement('style');
        sheet.textContent = css;
        shadow.appendChild(sheet);
      }
    }
    function markerRoot() {
      if (!host || !host.isConnected) {
        host = document.createElement('orvane-test-marker');
        host.setAttribute('aria-hidden', 'true');
        host.style.cssText = 'position: fixed !important; inset: 0 !important; pointer-events: none !important; ' +
          'z-index: 2147483647 !important; display: block !important';
        root = host.attachShadow({ mode: 'closed' });
        (document.body || document.documentElement).appendChild(host);
      }
      root.replaceChildren();
      styled(root);
      return root;
    }
    const part = (shadow, cls, x, y, w, h) => {
      const el = document.createElement('div');
      el.className = cls;
      el.style.left = x + 'px';
      el.style.top = y + 'px';
      if (w !== undefined) { el.style.width = w + 'px'; el.style.height = h + 'px'; }
      shadow.appendChild(el);
      return el;
    };
    const chars = (s, n) => Array.from(String(s)).slice(0, n).join('');
    function clear() {
      clearTimeout(removal);
      removal = 0;
      if (host) host.remove();
      host = null;
      root = null;
    }
    function markAction(args) {
      let box = null;
      let sensitive = false;
      if ((args.ref !== undefined && args.ref !== null) || args.locator) {
        try {
          const el = resolveTarget(args);
          sensitive = sensitiveField(el);
          if (el.ownerDocument === document) {
            let r = el.getBoundingClientRect();
            if (r.bottom < 0 || r.right < 0 || r.top > innerHeight || r.left > innerWidth) {
              try { el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' }); } catch (e) {
                el.scrollIntoView({ block: 'center', inline: 'center' });
              }
              r = el.getBoundingClientRect();
            }
            if (r.width > 0 || r.height > 0) {
              box = { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
            }
          }
        } catch (e) { /* no box: the caption still shows */ }
      }
      const shadow = markerRoot();
      const vw = innerWidth;
      const vh = innerHeight;
      const x = box ? Math.round(box.x + box.w / 2) : null;
      const y = box ? Math.round(box.y + box.h / 2) : null;
      if (box) {
        part(shadow, 'box', box.x - 4, box.y - 4, box.w + 8, box.h + 8);
        if (args.pointer !== false) {
          part(shadow, 'ring', x, y);
          part(shadow, 'dot', x, y);
        }
      }
      const typed = sensitive ? '••••••' : chars(args.typed === undefined || args.typed === null ? '' : args.typed, 60);
      const caption = chars(String(args.caption ?? '').replace('{text}', () => typed), 160);
      if (caption) {
        let left = 12;
        let top = 12;
        if (box) {
          top = box.y + box.h + 44 <= vh ? box.y + box.h + 12 : Math.max(8, box.y - 40);
          left = Math.max(8, Math.min(box.x, vw - 320));
        }
        part(shadow, 'caption', left, top).setAttribute('data-caption', caption);
      }
      const hold = typeof args.holdMs === 'number' && args.holdMs > 0 ? Math.min(15000, Math.max(300, args.holdMs)) : 2500;
      clearTimeout(removal);
      removal = setTimeout(clear, hold);
      return { found: box !== null, sensitive, x, y, vw, vh, box };
    }
    function clearMarks() {
      clear();
      return { cleared: true };
    }
    return { markAction, clearMarks };
  })();
