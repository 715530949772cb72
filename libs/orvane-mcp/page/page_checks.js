  // ---- Checks of wait_for and the verify tools, retried inside the page ----
  // (spliced into page_library.js after page_actions.js: it shares the library's scope)

  const clean = (s, max) => {
    const t = String(s ?? '').replace(/\s+/g, ' ').trim();
    return t.length > max ? t.slice(0, max - 1) + '…' : t;
  };
  const skippedTags = new Set(['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE', 'HEAD', 'META', 'LINK']);
  // CSS visibility: display and visibility of the element and its ancestors.
  const cssVisible = (el) => {
    if (typeof el.checkVisibility === 'function') return el.checkVisibility({ checkVisibilityCSS: true, visibilityProperty: true });
    for (let n = el; n && n.nodeType === Node.ELEMENT_NODE; n = n.parentElement) {
      if (getComputedStyle(n).display === 'none') return false;
    }
    const v = getComputedStyle(el).visibility;
    return v !== 'hidden' && v !== 'collapse';
  };
  const isContents = (el) => getComputedStyle(el).display === 'contents';
  const isVisibleForCheck = (el) => {
    if (!el.isConnected) return false;
    for (let n = el; n && n.nodeType === Node.ELEMENT_NODE; n = n.parentElement) {
      if (n.getAttribute('aria-hidden') === 'true' || n.hasAttribute('inert')) return false;
    }
    if (isContents(el)) return true;
    if (!cssVisible(el)) return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 || r.height > 0 || el.getClientRects().length > 0;
  };
  const isHiddenForWait = (el) => el.getAttribute('aria-hidden') === 'true' || el.hasAttribute('inert') ||
    (!isContents(el) && !cssVisible(el));
  const checkBrief = (el) => {
    const role = roleOf(el);
    const name = role ? accessibleName(el, role) : clean(el.innerText ?? el.textContent, 60);
    return (role || el.tagName.toLowerCase()) + (name ? ' ' + JSON.stringify(clean(name, 60)) : '') + ' [ref=' + refFor(el) + ']';
  };
  const windowMs = (ms, fallback) => {
    const n = Number(ms);
    return Math.max(0, Math.min(30000, Number.isFinite(n) ? n : fallback));
  };
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Runs the check at once and every 100 ms until it passes or the window closes; the last answer counts.
  async function poll(timeoutMs, check) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const answer = check();
      if (answer.pass || Date.now() >= deadline) return answer;
      await pause(Math.min(100, Math.max(0, deadline - Date.now())));
    }
  }
  const bodyText = () => (document.body ? document.body.innerText : '');

  async function waitFor(args) {
    const raw = Number(args.timeoutMs);
    const limit = Math.max(50, Math.min(30000, Number.isFinite(raw) && raw !== 0 ? raw : 5000));
    const gone = args.gone === true;
    let shown;
    if (typeof args.text === 'string') {
      const wanted = args.text.toLowerCase();
      shown = () => bodyText().toLowerCase().includes(wanted);
    } else if (typeof args.ref === 'string') {
      shown = () => {
        try { return !isHiddenForWait(checkRef(args.ref)); } catch (e) { return false; }
      };
    } else {
      shown = () => !gone;
    }
    const met = () => (gone ? !shown() : shown());
    const start = Date.now();
    for (;;) {
      if (met()) return { met: true, waitedMs: Date.now() - start };
      if (Date.now() - start >= limit) return { met: met(), waitedMs: limit };
      await pause(100);
    }
  }

  function textHolder(wanted) {
    const lower = wanted.toLowerCase();
    const walker = document.createTreeWalker(document.body || document.documentElement, NodeFilter.SHOW_TEXT);
    let walked = 0;
    for (let node = walker.nextNode(); node && walked < 40000; node = walker.nextNode()) {
      walked += 1;
      const parent = node.parentElement;
      if (!parent || skippedTags.has(parent.tagName)) continue;
      if (!clean(node.nodeValue, 100000).toLowerCase().includes(lower) || !isVisibleForCheck(parent)) continue;
      for (let n = parent; n && n !== document.body; n = n.parentElement) if (roleOf(n)) return n;
      return parent;
    }
    return null;
  }

  async function verifyText(args) {
    const wanted = clean(args.text, 2000);
    if (!wanted) throw new Error('`text` must not be empty');
    const exact = args.exact === true;
    return poll(windowMs(args.timeoutMs, 0), () => {
      if (!exact) {
        if (clean(bodyText(), 100000).toLowerCase().includes(wanted.toLowerCase())) {
          const holder = textHolder(wanted);
          return { pass: true, evidence: 'visible' + (holder ? ' in ' + checkBrief(holder) : ' in the page text') };
        }
      } else {
        const head = wanted.slice(0, 50);
        const walker = document.createTreeWalker(document.body || document.documentElement, NodeFilter.SHOW_ELEMENT);
        let walked = 0;
        for (let el = walker.currentNode; el && walked < 40000; el = walker.nextNode()) {
          walked += 1;
          if (skippedTags.has(el.tagName) || !String(el.textContent).includes(head)) continue;
          if (clean(el.innerText ?? el.textContent, 100000) === wanted && isVisibleForCheck(el)) {
            return { pass: true, evidence: 'an element shows exactly this text: ' + checkBrief(el) };
          }
        }
      }
      if (String(document.documentElement.textContent).replace(/\s+/g, ' ').toLowerCase().includes(wanted.toLowerCase())) {
        return { pass: false, evidence: 'the text is in the DOM but not visible (hidden, collapsed or off-layout)' };
      }
      return { pass: false, evidence: 'the text is not on the page' + (exact ? ' as the whole text of one element' : '') };
    });
  }

  const checkStates = ['visible', 'hidden', 'enabled', 'disabled', 'checked', 'unchecked', 'focused'];
  function describeForCheck(loc) {
    const parts = [];
    if (typeof loc.role === 'string') parts.push('role=' + loc.role);
    for (const key of ['name', 'text']) {
      if (typeof loc[key] === 'string') parts.push(key + (loc.exact === true ? '=' : '~') + JSON.stringify(clean(loc[key], 80)));
    }
    if (Number.isFinite(Number(loc.nth)) && loc.nth !== undefined && loc.nth !== null) parts.push('nth=' + Math.trunc(Number(loc.nth)));
    return parts.join(' ');
  }

  async function verifyElement(args) {
    const state = args.state === undefined || args.state === null ? 'visible' : String(args.state);
    if (!checkStates.includes(state)) throw new Error('state must be one of ' + checkStates.join(', '));
    return poll(windowMs(args.timeoutMs, 0), () => {
      let found = [];
      let reason = null;
      if (typeof args.ref === 'string') {
        try { found = [checkRef(args.ref)]; } catch (e) { reason = String(e.message || e); }
      } else {
        const loc = { role: args.role, name: args.name, text: args.text, exact: args.exact === true };
        found = matchLocator(loc);
        if (args.nth !== undefined && args.nth !== null) {
          const nth = Math.trunc(Number(args.nth));
          found = Number.isFinite(nth) && nth >= 0 && nth < found.length ? [found[nth]] : [];
        }
        if (!found.length) reason = 'no visible element matches ' + describeForCheck(args);
      }
      const shown = found.filter(isVisibleForCheck);
      if (state === 'hidden') {
        if (!shown.length) return { pass: true, evidence: reason || 'present but not visible' };
        return { pass: false, evidence: 'visible: ' + checkBrief(shown[0]) };
      }
      if (!shown.length) return { pass: false, evidence: reason || 'present but not visible: ' + checkBrief(found[0]) };
      const el = shown[0];
      const disabled = el.disabled === true || el.matches(':disabled') || el.getAttribute('aria-disabled') === 'true';
      const checked = el.tagName === 'INPUT' && (el.type === 'checkbox' || el.type === 'radio') ? el.checked === true
        : el.getAttribute('aria-checked') === 'true';
      const focused = el.ownerDocument.activeElement === el;
      const pass = { visible: true, enabled: !disabled, disabled, checked, unchecked: !checked, focused }[state];
      const evidence = checkBrief(el) + ': visible, ' + (disabled ? 'disabled' : 'enabled') + (checked ? ', checked' : '') +
        (focused ? ', focused' : '') + (shown.length > 1 ? ' (' + shown.length + ' matches; checked the first)' : '');
      return { pass, evidence };
    });
  }

  const neverRead = 'the value of a password or sensitive field is never read';
  function actualValue(el) {
    if (el.tagName === 'INPUT') {
      if (el.type === 'checkbox' || el.type === 'radio') return el.checked ? 'on' : 'off';
      return String(el.value ?? '');
    }
    if (el.tagName === 'TEXTAREA') return String(el.value ?? '');
    if (el.tagName === 'SELECT') return [...el.selectedOptions].map((o) => o.value).join(', ');
    if (el.isContentEditable) return el.innerText.replace(/\n$/, '');
    const aria = el.getAttribute('aria-valuetext') ?? el.getAttribute('aria-valuenow');
    if (aria !== null) return aria;
    return clean(el.innerText ?? el.textContent, 1000);
  }

  async function verifyValue(args) {
    const wanted = String(args.value ?? '');
    const exact = args.exact !== false;
    const same = (have) => (exact ? have === wanted : have.toLowerCase().includes(wanted.toLowerCase()));
    return poll(windowMs(args.timeoutMs, 0), () => {
      let el;
      try { el = resolveTarget(args); } catch (e) { return { pass: false, evidence: String(e.message || e) }; }
      // Thrown, not answered: a sensitive field's value must not leave the page even as a failed check.
      if (isSensitive(el)) throw new Error(neverRead);
      let actual = actualValue(el);
      let pass = same(actual);
      if (!pass && el.tagName === 'SELECT') {
        const labels = [...el.selectedOptions].map((o) => clean(o.label || o.textContent, 200)).join(', ');
        if (same(labels)) { pass = true; actual = labels; }
      }
      return { pass, evidence: checkBrief(el) + ' has ' + JSON.stringify(clean(actual, 200)) };
    });
  }

  // evaluate runs agent code in this world: the page's cookies and storage stay out of its reach here
  // and in each same-origin frame this world reaches. Best effort, not a sandbox.
  const storageBlocked = new WeakSet();
  function blockStorage(win) {
    if (!win || storageBlocked.has(win)) return;
    storageBlocked.add(win);
    const deny = (name) => () => { throw new Error(name + ' is not available to the Orvane developer agent'); };
    const shut = (target, prop, name) => {
      try { Object.defineProperty(target, prop, { get: deny(name), set: deny(name), configurable: false }); } catch (e) { /* already shut */ }
    };
    try {
      shut(win.Document.prototype, 'cookie', 'document.cookie');
      for (const name of ['localStorage', 'sessionStorage', 'indexedDB', 'cookieStore', 'caches']) shut(win, name, name);
    } catch (e) { /* a cross-origin frame: nothing of it is reachable anyway */ }
  }
  blockStorage(window);
  for (const prop of ['contentWindow', 'contentDocument']) {
    const original = Object.getOwnPropertyDescriptor(HTMLIFrameElement.prototype, prop);
    if (!original || !original.get) continue;
    Object.defineProperty(HTMLIFrameElement.prototype, prop, {
      configurable: true,
      enumerable: original.enumerable,
      get() {
        const value = original.get.call(this);
        try { blockStorage(prop === 'contentWindow' ? value : value && value.defaultView); } catch (e) { /* cross-origin */ }
        return value;
      },
    });
  }

  const checkOps = { waitFor, verifyText, verifyElement, verifyValue };
