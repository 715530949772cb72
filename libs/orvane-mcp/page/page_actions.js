  // ---- Targets, fingerprints and the input probe of the action tools ----
  // (spliced into page_library.js: it shares the library's scope)

  const tagBrief = (el) => {
    const tag = el.tagName.toLowerCase();
    return tag === 'input' ? 'input type=' + (el.getAttribute('type') || 'text').toLowerCase() : tag;
  };
  const describeLocator = (loc) => {
    const parts = [];
    if (loc.role) parts.push('role=' + loc.role);
    for (const key of ['name', 'text']) {
      if (typeof loc[key] === 'string') parts.push(key + (loc.exact ? '=' : '~') + JSON.stringify(cut(loc[key], 80)));
    }
    if (Number.isInteger(loc.nth)) parts.push('nth=' + loc.nth);
    return parts.join(' ');
  };
  const brief = (el) => {
    const role = roleOf(el);
    const name = role ? accessibleName(el, role) : cut(norm(el.innerText ?? el.textContent), 60);
    return (role || el.tagName.toLowerCase()) + (name ? ' ' + JSON.stringify(cut(name, 60)) : '') + ' [ref=' + refFor(el) + ']';
  };

  // Visible elements matching a locator, in document order (the rules of find).
  const matchLocator = (loc) => matchElements(loc).map((m) => m.el);

  function resolveTarget(args) {
    if (args.ref !== undefined && args.ref !== null) return checkRef(args.ref);
    const loc = args.locator;
    if (!loc || typeof loc !== 'object') throw new Error('pass ref (from a snapshot or find) or locator {role, name}');
    const found = matchLocator(loc);
    const what = describeLocator(loc);
    if (Number.isInteger(loc.nth)) {
      if (loc.nth < found.length) return found[loc.nth];
      throw new Error('nth=' + loc.nth + ' but ' + found.length + ' element(s) match ' + what);
    }
    if (found.length === 1) return found[0];
    if (!found.length) {
      let hint = '';
      if (loc.role) {
        const same = matchLocator({ role: loc.role }).slice(0, 6).map(brief);
        if (same.length) hint = ' (visible ' + loc.role + ' elements: ' + same.join(', ') + ')';
      }
      throw new Error('no visible element matches ' + what + hint);
    }
    throw new Error(found.length + ' elements match ' + what + ': ' + found.slice(0, 6).map(brief).join(', ') +
      '. Pass nth (0-based), exact=true, or a ref');
  }

  const fnv1a = (s) => {
    let h = 0x811c9dc5;
    for (let i = 0; i < s.length; i += 1) {
      h ^= s.charCodeAt(i);
      h = Math.imul(h, 0x01000193) >>> 0;
    }
    return h.toString(16).padStart(8, '0');
  };
  const stableId = (id) => /^[A-Za-z][A-Za-z0-9_-]{0,63}$/.test(id) && !/[0-9]{4,}/.test(id) && !/[0-9a-f]{8,}/i.test(id);
  const cssEscape = (s) => (globalThis.CSS && CSS.escape ? CSS.escape(s) : s.replace(/[^A-Za-z0-9_-]/g, '\\$&'));
  function uniqueCss(el) {
    const parts = [];
    for (let node = el; node && node.nodeType === Node.ELEMENT_NODE; node = node.parentElement) {
      if (node.id && document.querySelectorAll('#' + cssEscape(node.id)).length === 1) {
        parts.unshift('#' + cssEscape(node.id));
        break;
      }
      const tag = node.tagName.toLowerCase();
      const parent = node.parentElement;
      if (!parent) { parts.unshift(tag); break; }
      const same = [...parent.children].filter((c) => c.tagName === node.tagName);
      parts.unshift(same.length > 1 ? tag + ':nth-of-type(' + (same.indexOf(node) + 1) + ')' : tag);
    }
    return parts.join(' > ');
  }
  function fingerprint(el) {
    const role = roleOf(el);
    const name = role ? accessibleName(el, role) : '';
    const text = norm(el.innerText ?? el.textContent);
    let testId = null;
    for (const a of ['data-testid', 'data-test-id', 'data-test', 'data-qa', 'data-cy']) {
      const v = el.getAttribute(a);
      if (v) { testId = v.slice(0, 80); break; }
    }
    let nth = 0;
    let count = 0;
    if (role) {
      const walker = document.createTreeWalker(document.body || document.documentElement, NodeFilter.SHOW_ELEMENT);
      let walked = 0;
      for (let n = walker.currentNode; n && walked < 40000; n = walker.nextNode()) {
        walked += 1;
        if (roleOf(n) !== role || accessibleName(n, role) !== name) continue;
        if (n === el) nth = count;
        count += 1;
      }
    }
    return {
      role, name, tag: el.tagName.toLowerCase(), textHash: fnv1a(text.slice(0, 200)), text: text.slice(0, 40),
      id: el.id && stableId(el.id) ? el.id : null, testId, css: uniqueCss(el), nth, count, frame: null,
    };
  }

  // The input probe: what events reached the page, trusted or not, since an action armed it.
  let probe = null;
  const probeTypes = ['pointerdown', 'mousedown', 'mouseup', 'click', 'keydown', 'keyup', 'beforeinput', 'input'];
  // On the document, after the window: the library may load before the page's own scripts (it is
  // registered for new documents), and a page listener on the window that swallows an event must
  // still hide it from the probe.
  for (const type of probeTypes) {
    document.addEventListener(type, (e) => {
      if (!probe) return;
      if (type === 'keyup' && e.isTrusted) {
        probe.keyUps += 1;
        if (probe.keyUpWaiter && probe.keyUps >= probe.keyUpWaiter.count) probe.keyUpWaiter.resolve();
      }
      if (probe.events.length >= 64) return;
      const path = e.composedPath ? e.composedPath() : [e.target];
      probe.events.push({ type: e.type, trusted: e.isTrusted, onTarget: !!probe.el && path.includes(probe.el) });
    }, { capture: true });
  }
  const arm = (el) => { probe = { el: el || null, events: [], keyUps: 0, keyUpWaiter: null }; };
  // Keys handed to the engine together reach the page one after another: waits until the probe has
  // counted `count` trusted key-ups, or `ms` passed (a page that swallows them only costs the wait).
  function keyUpsSeen(count, ms) {
    if (!probe || !(count > probe.keyUps)) return Promise.resolve();
    const armed = probe;
    return new Promise((resolve) => {
      const done = () => { clearTimeout(timer); if (armed.keyUpWaiter === waiter) armed.keyUpWaiter = null; resolve(); };
      const waiter = { count, resolve: done };
      const timer = setTimeout(done, Math.min(Number(ms) || 0, 1000));
      armed.keyUpWaiter = waiter;
    });
  }
  async function probeOp(args) {
    if (args && args.awaitKeyUps) await keyUpsSeen(args.awaitKeyUps, args.waitMs);
    const ev = probe ? probe.events : [];
    const has = (types, onTarget) => ev.some((e) => e.trusted && types.includes(e.type) && (!onTarget || e.onTarget));
    return {
      doc: docId, url: location.href, armed: !!probe, trustedMouseDown: has(['mousedown', 'pointerdown']), trustedClick: has(['click']),
      clickOnTarget: has(['click'], true), trustedKeyDown: has(['keydown']), trustedInput: has(['input', 'beforeinput']),
      untrusted: ev.filter((e) => !e.trusted).length,
    };
  }

  const isDisabled = (el) => el.disabled === true || el.matches(':disabled') || el.getAttribute('aria-disabled') === 'true';
  const intoView = (el) => {
    try { el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' }); } catch (e) {
      el.scrollIntoView({ block: 'center', inline: 'center' });
    }
  };
  const hits = (el, hit) => {
    if (!hit) return false;
    if (hit === el || el.contains(hit)) return true;
    if (el.shadowRoot && el.shadowRoot.contains(hit)) return true;
    if (el.labels && [...el.labels].some((l) => l === hit || l.contains(hit))) return true;
    return false;
  };

  function point(args) {
    const el = resolveTarget(args);
    if (isDisabled(el)) throw new Error('the element is disabled');
    if (!el.getClientRects().length) throw new Error('the element has no box on screen (not rendered)');
    intoView(el);
    const r = el.getBoundingClientRect();
    if (r.width <= 0 && r.height <= 0) throw new Error('the element has no box on screen (not rendered)');
    const spots = [[0.5, 0.5], [0.25, 0.25], [0.75, 0.25], [0.25, 0.75], [0.75, 0.75], [0.5, 0.15], [0.5, 0.85]];
    let chosen = null;
    let firstHit;
    for (const [fx, fy] of spots) {
      const x = r.left + r.width * fx;
      const y = r.top + r.height * fy;
      const hit = document.elementFromPoint(x, y);
      if (firstHit === undefined) firstHit = hit;
      if (hits(el, hit)) { chosen = [x, y]; break; }
    }
    let obscuredBy = null;
    if (!chosen) {
      chosen = [r.left + r.width / 2, r.top + r.height / 2];
      if (!firstHit) {
        obscuredBy = { role: null, name: '', tag: '(nothing: off-screen)', ref: null };
      } else {
        let cover = firstHit;
        while (cover.parentElement && !roleOf(cover)) cover = cover.parentElement;
        const role = roleOf(cover);
        obscuredBy = { role, name: role ? accessibleName(cover, role) : '', tag: cover.tagName.toLowerCase(), ref: refFor(cover) };
      }
    }
    arm(el);
    return {
      x: chosen[0], y: chosen[1], ref: refFor(el), doc: docId, url: location.href, fingerprint: fingerprint(el),
      obscuredBy, viewport: { w: innerWidth, h: innerHeight },
    };
  }

  function click(args) {
    const el = resolveTarget(args);
    if (isDisabled(el)) throw new Error('the element is disabled');
    intoView(el);
    const r = el.getBoundingClientRect();
    const at = { bubbles: true, cancelable: true, composed: true, view: window,
      clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 };
    const clicks = Math.max(1, Math.min(3, Number(args.clickCount) || 1));
    const pointer = (type, i) => el.dispatchEvent(new PointerEvent(type, { ...at, detail: i, pointerId: 1, isPrimary: true }));
    const mouse = (type, i) => el.dispatchEvent(new MouseEvent(type, { ...at, detail: i }));
    for (let i = 1; i <= clicks; i += 1) {
      pointer('pointerover', i); mouse('mouseover', i);
      pointer('pointerdown', i); mouse('mousedown', i);
      if (typeof el.focus === 'function') el.focus();
      pointer('pointerup', i); mouse('mouseup', i);
      mouse('click', i);
      if (i === 2) mouse('dblclick', i);
    }
    return { clicked: true, ref: refFor(el), doc: docId, fingerprint: fingerprint(el) };
  }

  // Text fields: what the type tool may type into, and the value it compares.
  const textInputTypes = new Set(['text', 'search', 'email', 'url', 'tel', 'password', 'number']);
  const isEditable = (el) => el.isContentEditable === true;
  const isTextField = (el) => (el.tagName === 'INPUT' && textInputTypes.has((el.getAttribute('type') || 'text').toLowerCase())) ||
    el.tagName === 'TEXTAREA' || isEditable(el);
  const isSensitive = (el) => {
    if (el.tagName === 'INPUT' && el.type === 'password') return true;
    const ac = String(el.getAttribute('autocomplete') || '').toLowerCase();
    return /(^|\s)(cc-|one-time-code|current-password|new-password)/.test(ac);
  };
  const fieldValue = (el) => (isEditable(el) ? el.innerText.replace(/\n$/, '') : String(el.value ?? ''));
  function checkTypable(el, allowPassword) {
    if (el.tagName === 'INPUT' && el.type === 'password' && allowPassword !== true) {
      throw new Error('typing into a password field is off. The user can enable it in Orvane → Settings → Developer → "Type into password fields"');
    }
    if (el.disabled || el.readOnly || el.getAttribute('aria-disabled') === 'true') throw new Error('the element is disabled or read-only');
    if (!isTextField(el)) throw new Error('the element is not a text field (' + tagBrief(el) + ')');
  }
  let pendingField = null;

  function focusField(args) {
    const el = resolveTarget(args);
    checkTypable(el, args.allowPassword);
    intoView(el);
    el.focus();
    const multiline = el.tagName === 'TEXTAREA' || isEditable(el);
    const before = fieldValue(el);
    let text = String(args.text ?? '');
    text = multiline ? text.replace(/\r\n?/g, '\n') : text.replace(/[\r\n]/g, '');
    if (isEditable(el)) {
      const range = document.createRange();
      range.selectNodeContents(el);
      if (args.append === true) range.collapse(false);
      const sel = getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
    } else if (args.append === true) {
      try { el.setSelectionRange(el.value.length, el.value.length); } catch (e) { /* number inputs have no selection */ }
    } else if (typeof el.select === 'function') {
      el.select();
    }
    pendingField = { el, before, expected: args.append === true ? before + text : text };
    arm(el);
    return { ref: refFor(el), doc: docId, url: location.href, multiline, focused: document.activeElement === el,
      sensitive: isSensitive(el), fingerprint: fingerprint(el) };
  }

  async function checkField(args) {
    if (args && args.awaitKeyUps) await keyUpsSeen(args.awaitKeyUps, args.waitMs);
    if (!pendingField || !pendingField.el.isConnected) return { doc: docId, known: false };
    const value = fieldValue(pendingField.el);
    return { doc: docId, known: true, matches: value === pendingField.expected, changed: value !== pendingField.before,
      length: value.length, expectedLength: pendingField.expected.length, keyUps: probe ? probe.keyUps : 0 };
  }

  function submitFrom(el) {
    const form = el.form || el.closest('form');
    if (form) {
      if (typeof form.requestSubmit === 'function') form.requestSubmit(); else form.submit();
      return 'form';
    }
    for (const type of ['keydown', 'keypress', 'keyup']) {
      el.dispatchEvent(new KeyboardEvent(type, { key: 'Enter', code: 'Enter', keyCode: 13, which: 13, bubbles: true, cancelable: true, composed: true }));
    }
    return 'enter';
  }

  function type(args) {
    const el = resolveTarget(args);
    checkTypable(el, args.allowPassword);
    intoView(el);
    el.focus();
    let text = String(args.text ?? '');
    const append = args.append === true;
    if (isEditable(el)) {
      const range = document.createRange();
      range.selectNodeContents(el);
      if (append) range.collapse(false);
      const sel = getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
      if (!document.execCommand('insertText', false, text)) {
        el.dispatchEvent(new InputEvent('beforeinput', { inputType: 'insertText', data: text, bubbles: true, cancelable: true, composed: true }));
        if (append) el.append(text); else el.textContent = text;
        el.dispatchEvent(new InputEvent('input', { inputType: 'insertText', data: text, bubbles: true, composed: true }));
      }
    } else {
      if (el.tagName !== 'TEXTAREA') text = text.replace(/[\r\n]/g, '');
      const proto = el.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      const setter = Object.getOwnPropertyDescriptor(proto, 'value').set;
      const value = append ? String(el.value ?? '') + text : text;
      el.dispatchEvent(new InputEvent('beforeinput', { inputType: 'insertText', data: text, bubbles: true, cancelable: true, composed: true }));
      setter.call(el, value);
      el.dispatchEvent(new InputEvent('input', { inputType: 'insertText', data: text, bubbles: true, composed: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
    }
    const submitted = args.submit === true ? submitFrom(el) : null;
    return { typed: String(args.text ?? '').length, submitted, ref: refFor(el), doc: docId, fingerprint: fingerprint(el) };
  }

  function select(args) {
    const el = resolveTarget(args);
    if (el.tagName !== 'SELECT') throw new Error('the element is not a <select> (' + tagBrief(el) + ')');
    const wanted = (Array.isArray(args.values) ? args.values : []).map(String);
    const options = [...el.options];
    const matches = (o) => wanted.includes(o.value) || wanted.includes(norm(o.label || o.textContent));
    const chosen = el.multiple ? options.filter(matches) : options.filter(matches).slice(0, 1);
    if (!chosen.length) throw new Error('no option matches ' + cut(JSON.stringify(wanted), 200));
    if (el.multiple) for (const o of options) o.selected = chosen.includes(o);
    else chosen[0].selected = true;
    el.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
    return { selected: chosen.map((o) => o.value), ref: refFor(el), doc: docId, url: location.href, fingerprint: fingerprint(el) };
  }

  function focusTarget(args) {
    const hasTarget = (args.ref !== undefined && args.ref !== null) || (args.locator && typeof args.locator === 'object');
    if (!hasTarget) {
      arm(document.activeElement);
      return { doc: docId, url: location.href, ref: null, fingerprint: null, focused: !!document.activeElement };
    }
    const el = resolveTarget(args);
    intoView(el);
    if (typeof el.focus === 'function') el.focus();
    arm(el);
    return { doc: docId, url: location.href, ref: refFor(el), fingerprint: fingerprint(el), focused: document.activeElement === el };
  }

  const focusables = () => [...document.querySelectorAll('a[href], button, input, select, textarea, [tabindex], [contenteditable="true"]')]
    .filter((el) => !el.disabled && el.tabIndex >= 0 && visible(el));
  function pressKey(args) {
    const key = String(args.key ?? '');
    const m = /^((?:(?:Shift|Control|Ctrl|Alt|Option|Meta|Cmd)\+){0,3})([A-Za-z0-9]{1,12}|.)$/u.exec(key);
    if (!m) throw new Error('unsupported key: use names like Enter, Tab, Escape, ArrowDown, a, Shift+Tab');
    const mods = m[1].split('+').filter(Boolean);
    const name = m[2];
    const el = args.ref ? checkRef(args.ref) : (document.activeElement || document.body);
    const lower = name.toLowerCase();
    const keyName = { enter: 'Enter', return: 'Enter', tab: 'Tab', escape: 'Escape', esc: 'Escape', space: ' ', spacebar: ' ' }[lower] ??
      (name.length === 1 ? name : name[0].toUpperCase() + name.slice(1));
    const init = { key: keyName, bubbles: true, cancelable: true, composed: true, shiftKey: mods.includes('Shift'),
      ctrlKey: mods.includes('Control') || mods.includes('Ctrl'), altKey: mods.includes('Alt') || mods.includes('Option'),
      metaKey: mods.includes('Meta') || mods.includes('Cmd') };
    const proceed = el.dispatchEvent(new KeyboardEvent('keydown', init));
    if ([...keyName].length === 1) el.dispatchEvent(new KeyboardEvent('keypress', init));
    el.dispatchEvent(new KeyboardEvent('keyup', init));
    let effect = null;
    if (proceed && !init.ctrlKey && !init.altKey && !init.metaKey) {
      if (keyName === 'Enter' && el.tagName === 'INPUT' && (el.form || el.closest('form'))) {
        submitFrom(el);
        effect = 'submitted';
      } else if (keyName === 'Tab') {
        const list = focusables();
        const at = list.indexOf(el);
        const next = list[(at + (init.shiftKey ? -1 : 1) + list.length) % list.length];
        if (next) { next.focus(); effect = 'focus-moved'; }
      } else if (keyName === 'Escape') {
        effect = 'escape';
      }
    }
    return { pressed: key, effect, doc: docId, fingerprint: args.ref ? fingerprint(el) : null };
  }

  function scroll(args) {
    const hasTarget = (args.ref !== undefined && args.ref !== null) || (args.locator && typeof args.locator === 'object');
    const dx = Number(args.dx) || 0;
    const dy = Number(args.dy) || 0;
    let el = null;
    if (hasTarget) {
      el = resolveTarget(args);
      if (dx || dy) el.scrollBy(dx, dy); else intoView(el);
    } else if (args.to === 'top') {
      scrollTo(scrollX, 0);
    } else if (args.to === 'bottom') {
      scrollTo(scrollX, document.documentElement.scrollHeight);
    } else {
      scrollBy(dx, dy || innerHeight * 0.8);
    }
    return { scrollX, scrollY, scrollHeight: document.documentElement.scrollHeight, viewportHeight: innerHeight,
      doc: docId, fingerprint: el ? fingerprint(el) : null };
  }

  const actionOps = { point, click, focusField, checkField, type, select, focusTarget, pressKey, scroll, probe: probeOp };
