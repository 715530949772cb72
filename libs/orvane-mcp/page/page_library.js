/*orvane-devmcp:agent*/
(() => {
  if (globalThis.__orvaneDev) return;
  const docId = (() => {
    try {
      const words = new Uint32Array(2);
      crypto.getRandomValues(words);
      return words[0].toString(36) + words[1].toString(36);
    } catch (e) {
      return String(Math.random()).slice(2, 14);
    }
  })();
  const refs = new Map();      // ref -> element
  const refOf = new WeakMap(); // element -> ref
  let nextRef = 1;
  let lastResourceAt = Date.now();

  // Performance measurement of this document: resource timings for the drain, and the paints, LCP,
  // layout shifts, interactions and long tasks that make its perf snapshot. Every browser call is
  // guarded: what the engine lacks is left out, never an error.
  const perf = (() => {
    const maxBuffered = 1000;
    let buffer = [];
    let dropped = 0;
    const totals = new Map(); // initiator type -> {count, transfer, decoded, restricted}
    let types = [];
    try {
      const listed = PerformanceObserver.supportedEntryTypes;
      if (listed) types = Array.from(listed).slice(0, 40).map(String);
    } catch (e) { /* no entry type list */ }
    const supports = (type) => types.includes(type);
    let phase = 'loading';
    let fp = null, fcp = null, lcp = null, lcpEl = null, lcpStopped = false;
    let cls = 0, winSum = 0, winFirst = 0, winLast = 0;
    let top = []; // [interactionId, longest duration], longest first, at most 10
    const seen = new Set();
    let interactionCount = 0;
    const longTasks = { count: 0, total: 0, max: 0, blocking: 0 };
    let lastSent = '';
    let documentRecorded = false;

    const timed = (e) => e.requestStart > 0 || e.responseStart > e.startTime;
    const phaseTime = (isTimed, a, b) => (isTimed && a > 0 && b >= a ? b - a : 0);
    const cut = (text, n) => Array.from(String(text)).slice(0, n).join('');

    function record(e, isDocument) {
      lastResourceAt = Date.now();
      if (buffer.length >= maxBuffered) { buffer.shift(); dropped += 1; }
      const t = timed(e);
      buffer.push({
        url: String(e.name), initiatorType: e.initiatorType || '', startTime: e.startTime,
        duration: isDocument ? Math.max(0, e.responseEnd - e.startTime) : e.duration,
        dns: phaseTime(t, e.domainLookupStart, e.domainLookupEnd),
        connect: phaseTime(t, e.connectStart, e.connectEnd),
        tls: t && e.secureConnectionStart > 0 ? Math.max(0, e.connectEnd - e.secureConnectionStart) : 0,
        ttfb: phaseTime(t, e.requestStart, e.responseStart),
        download: phaseTime(t, e.responseStart, e.responseEnd),
        queue: phaseTime(t, e.fetchStart, e.domainLookupStart) +
          phaseTime(t, e.connectEnd === 0 ? e.domainLookupEnd : e.connectEnd, e.requestStart),
        transferSize: e.transferSize || 0, encodedBodySize: e.encodedBodySize || 0, decodedBodySize: e.decodedBodySize || 0,
        nextHopProtocol: e.nextHopProtocol || '',
        responseStatus: typeof e.responseStatus === 'number' ? e.responseStatus : 0,
        detailedTiming: t, ts: Math.round(performance.timeOrigin + e.startTime),
      });
      if (isDocument) return;
      let type = cut(e.initiatorType || 'other', 32);
      if (!totals.has(type) && totals.size >= 30) type = 'other';
      const sum = totals.get(type) || { count: 0, transfer: 0, decoded: 0, restricted: 0 };
      sum.count += 1;
      sum.transfer += e.transferSize || 0;
      sum.decoded += e.decodedBodySize || 0;
      if (!t && !(e.transferSize > 0) && !(e.decodedBodySize > 0)) sum.restricted += 1;
      totals.set(type, sum);
    }

    function navigationEntry() {
      try { return performance.getEntriesByType('navigation')[0] || null; } catch (e) { return null; }
    }
    function recordDocument() {
      const nav = navigationEntry();
      if (documentRecorded || !nav || !(nav.responseEnd > 0)) return;
      documentRecorded = true;
      record(nav, true);
    }

    function clsAdd(e) {
      if (e.hadRecentInput) return;
      if (winSum !== 0 && e.startTime - winLast < 1000 && e.startTime - winFirst < 5000) {
        winSum += e.value;
      } else {
        winSum = e.value;
        winFirst = e.startTime;
      }
      winLast = e.startTime;
      if (winSum > cls) cls = winSum;
    }
    function inpAdd(e) {
      const id = e.interactionId;
      if (!id) return;
      const known = top.find((pair) => pair[0] === id);
      if (known) {
        known[1] = Math.max(known[1], e.duration);
      } else {
        if (!seen.has(id)) {
          interactionCount += 1;
          if (seen.size < 10000) seen.add(id);
        }
        top.push([id, e.duration]);
      }
      top.sort((a, b) => b[1] - a[1]);
      top = top.slice(0, 10);
    }
    function inpValue() {
      if (top.length === 0) return null;
      return top[Math.min(top.length - 1, Math.floor(interactionCount / 50))][1];
    }
    function paint(e) {
      if (e.name === 'first-paint' && fp === null) fp = e.startTime;
      if (e.name === 'first-contentful-paint' && fcp === null) fcp = e.startTime;
    }
    function largestPaint(e) {
      if (lcpStopped) return;
      lcp = e.startTime || e.renderTime || e.loadTime || 0;
      const tag = e.element && e.element.tagName ? e.element.tagName.toLowerCase() : '';
      const text = (tag + (e.url ? ' ' + String(e.url).slice(0, 2048) : '')).trim();
      lcpEl = text === '' ? null : text;
    }
    function longTask(e) {
      longTasks.count += 1;
      longTasks.total += e.duration;
      if (e.duration > longTasks.max) longTasks.max = e.duration;
      longTasks.blocking += Math.max(0, e.duration - 50);
    }
    function observe(type, handle, options) {
      if (!supports(type)) return;
      try {
        new PerformanceObserver((list) => list.getEntries().forEach(handle)).observe({ type, buffered: true, ...options });
      } catch (e) { /* this entry type cannot be observed here */ }
    }

    try { performance.getEntriesByType('resource').forEach((e) => record(e, false)); } catch (e) { /* none */ }
    try {
      new PerformanceObserver((list) => list.getEntries().forEach((e) => record(e, false)))
        .observe({ type: 'resource', buffered: false });
    } catch (e) { /* no resource timing in this engine */ }
    try { performance.getEntriesByType('paint').forEach(paint); } catch (e) { /* none */ }
    observe('paint', paint);
    observe('largest-contentful-paint', largestPaint);
    observe('layout-shift', clsAdd);
    observe('event', inpAdd, { durationThreshold: 40 });
    observe('first-input', inpAdd);
    observe('longtask', longTask);
    const stopLcp = () => { lcpStopped = true; };
    for (const type of ['keydown', 'pointerdown', 'mousedown']) {
      addEventListener(type, stopLcp, { capture: true, once: true });
    }
    const leave = () => { phase = 'final'; };
    addEventListener('pagehide', leave, { capture: true });
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') leave();
    }, { capture: true });
    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', recordDocument, { once: true });
    } else {
      recordDocument();
    }
    addEventListener('load', () => setTimeout(recordDocument, 0), { once: true });

    function snapshot() {
      const nav = navigationEntry();
      if (phase === 'loading' && nav && nav.loadEventEnd > 0) phase = 'loaded';
      const span = (a, b) => (a > 0 && b >= a ? b - a : null);
      const point = (v) => (v > 0 ? v : null);
      const res = {};
      for (const [type, sum] of totals) res[type] = { ...sum };
      let mem = null;
      try {
        const m = performance.memory;
        const mib = (v) => Math.round(v / 1048576) * 1048576;
        if (m && typeof m.usedJSHeapSize === 'number') {
          mem = { used: mib(m.usedJSHeapSize), total: mib(m.totalJSHeapSize), limit: mib(m.jsHeapSizeLimit) };
        }
      } catch (e) { /* no heap figures */ }
      return {
        doc: docId, url: String(location.href).slice(0, 2048),
        timeOrigin: Math.round(performance.timeOrigin || 0), phase, types,
        nav: nav ? {
          type: nav.type, redirect: span(nav.redirectStart, nav.redirectEnd),
          dns: span(nav.domainLookupStart, nav.domainLookupEnd), connect: span(nav.connectStart, nav.connectEnd),
          tls: nav.secureConnectionStart > 0 ? span(nav.secureConnectionStart, nav.connectEnd) : null,
          wait: span(nav.requestStart, nav.responseStart), ttfb: point(nav.responseStart),
          download: span(nav.responseStart, nav.responseEnd), domInteractive: point(nav.domInteractive),
          dcl: point(nav.domContentLoadedEventEnd), load: point(nav.loadEventEnd),
          transfer: nav.transferSize || 0, encoded: nav.encodedBodySize || 0, decoded: nav.decodedBodySize || 0,
          protocol: cut(nav.nextHopProtocol || '', 16),
        } : null,
        fp, fcp, lcp, lcpEl,
        cls: supports('layout-shift') ? cls : null,
        inp: inpValue(), interactions: interactionCount,
        longTasks: supports('longtask') ? { ...longTasks } : null,
        res, mem,
      };
    }

    // A hand-over stays until the next call confirms it by name, so a drain the app abandoned loses nothing.
    let handed = null, batchNo = 0;
    function drainResources(args) {
      if (handed && args && args.confirm === handed.batch) handed = null;
      const list = handed ? handed.resources.concat(buffer).slice(-maxBuffered) : buffer;
      const lost = (handed ? handed.dropped : 0) + dropped;
      handed = { batch: docId + '-r' + (++batchNo), resources: list, dropped: lost };
      const out = { resources: list, dropped: lost, lastResourceMsAgo: Date.now() - lastResourceAt, perf: null,
        batch: handed.batch, timeOrigin: Math.round(performance.timeOrigin || 0) };
      buffer = [];
      dropped = 0;
      try {
        const text = JSON.stringify(snapshot());
        if (text !== lastSent) {
          lastSent = text;
          out.perf = JSON.parse(text);
        }
      } catch (e) { /* measuring failed: no snapshot this time */ }
      return out;
    }

    return {
      drainResources, perfSnapshot: snapshot, inpValue,
      inpAdd: (args) => {
        inpAdd({ interactionId: Number(args.interactionId), duration: Number(args.duration) });
        return inpValue();
      },
      clsAdd: (args) => {
        clsAdd({ value: Number(args.value), startTime: Number(args.startTime), hadRecentInput: args.hadRecentInput === true });
        return cls;
      },
    };
  })();

  const implicitRoles = {
    A: (el) => (el.hasAttribute('href') ? 'link' : null),
    ARTICLE: () => 'article', ASIDE: () => 'complementary', BUTTON: () => 'button',
    DIALOG: () => 'dialog', FIELDSET: () => 'group', FIGURE: () => 'figure', FOOTER: () => 'contentinfo',
    FORM: () => 'form', H1: () => 'heading', H2: () => 'heading', H3: () => 'heading', H4: () => 'heading',
    H5: () => 'heading', H6: () => 'heading', HEADER: () => 'banner', HR: () => 'separator',
    IMG: (el) => (el.getAttribute('alt') === '' ? 'presentation' : 'img'), LI: () => 'listitem',
    MAIN: () => 'main', NAV: () => 'navigation', OL: () => 'list', UL: () => 'list', OPTION: () => 'option',
    PROGRESS: () => 'progressbar', SECTION: () => 'region', SELECT: (el) => (el.multiple || el.size > 1 ? 'listbox' : 'combobox'),
    TABLE: () => 'table', TR: () => 'row', TD: () => 'cell', TH: () => 'columnheader', TEXTAREA: () => 'textbox',
    SUMMARY: () => 'button', LABEL: () => null, P: () => 'paragraph',
    INPUT: (el) => {
      const t = (el.getAttribute('type') || 'text').toLowerCase();
      return { button: 'button', submit: 'button', reset: 'button', image: 'button', checkbox: 'checkbox', radio: 'radio',
        range: 'slider', number: 'spinbutton', search: 'searchbox', hidden: null }[t] ?? 'textbox';
    },
  };
  const interactiveRoles = new Set(['button', 'link', 'textbox', 'searchbox', 'checkbox', 'radio', 'combobox',
    'listbox', 'option', 'slider', 'spinbutton', 'switch', 'tab', 'menuitem', 'menuitemcheckbox', 'menuitemradio']);
  const nameFromContent = new Set(['button', 'link', 'heading', 'tab', 'menuitem', 'option', 'cell', 'columnheader',
    'listitem', 'checkbox', 'radio', 'switch', 'treeitem']);

  const norm = (s) => String(s ?? '').replace(/\s+/g, ' ').trim();
  const cut = (s, n) => (s.length > n ? s.slice(0, n) + '…' : s);
  const roleOf = (el) => {
    const explicit = el.getAttribute && el.getAttribute('role');
    if (explicit) return explicit.split(/\s+/)[0].toLowerCase();
    const f = implicitRoles[el.tagName];
    return f ? f(el) : null;
  };
  const visible = (el) => {
    if (!el.isConnected) return false;
    const style = getComputedStyle(el);
    if (style.display === 'none' || style.visibility === 'hidden' || style.visibility === 'collapse') return false;
    if (el.getAttribute('aria-hidden') === 'true') return false;
    return el.getClientRects().length > 0;
  };
  const labelText = (el) => {
    if (el.labels && el.labels.length) return norm([...el.labels].map((l) => l.innerText).join(' '));
    return '';
  };
  const accessibleName = (el, role) => {
    const labelledby = el.getAttribute('aria-labelledby');
    if (labelledby) {
      const text = labelledby.split(/\s+/).map((id) => document.getElementById(id)).filter(Boolean)
        .map((n) => norm(n.innerText || n.textContent)).join(' ');
      if (text) return text;
    }
    const aria = norm(el.getAttribute('aria-label'));
    if (aria) return aria;
    if (el.tagName === 'IMG' || (el.tagName === 'INPUT' && el.type === 'image')) return norm(el.getAttribute('alt'));
    if (['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName)) {
      const fromLabel = labelText(el);
      if (fromLabel) return fromLabel;
      if (['button', 'submit', 'reset'].includes(el.type)) return norm(el.value);
      return norm(el.getAttribute('placeholder') || el.getAttribute('title'));
    }
    if (role && nameFromContent.has(role)) return norm(el.innerText || el.textContent);
    return norm(el.getAttribute('title'));
  };
  const statesOf = (el, role) => {
    const s = [];
    if (el.disabled || el.getAttribute('aria-disabled') === 'true') s.push('disabled');
    if (role === 'checkbox' || role === 'radio' || role === 'switch') {
      const c = el.checked ?? el.getAttribute('aria-checked') === 'true';
      if (c) s.push('checked');
    }
    const expanded = el.getAttribute('aria-expanded');
    if (expanded === 'true') s.push('expanded');
    if (el.getAttribute('aria-selected') === 'true' || (el.tagName === 'OPTION' && el.selected)) s.push('selected');
    if (el.required) s.push('required');
    if (el.readOnly) s.push('readonly');
    if (document.activeElement === el) s.push('focused');
    if (role === 'heading') s.push('level=' + (Number(el.tagName.slice(1)) || Number(el.getAttribute('aria-level')) || 2));
    return s;
  };
  const valueOf = (el) => {
    if (el.tagName === 'INPUT') {
      if (['checkbox', 'radio', 'button', 'submit', 'reset', 'image'].includes(el.type)) return null;
      return el.type === 'password' ? (el.value ? '••••' : '') : el.value;
    }
    if (el.tagName === 'TEXTAREA') return el.value;
    if (el.tagName === 'SELECT') return [...el.selectedOptions].map((o) => norm(o.textContent)).join(', ');
    return null;
  };
  const refFor = (el, fresh) => {
    let ref = refOf.get(el);
    if (!ref) {
      ref = 'e' + nextRef++;
      refOf.set(el, ref);
      refs.set(ref, el);
      if (fresh) fresh.push(ref);
    }
    return ref;
  };
  const quote = (s) => JSON.stringify(s);
  const checkRef = (ref) => {
    if (typeof ref !== 'string' || !/^e[0-9]{1,7}$/.test(ref)) throw new Error('not a ref: ' + String(ref).slice(0, 20) + ' (refs look like e12)');
    const el = refs.get(ref);
    if (!el) throw new Error('stale ref ' + ref + ': it does not belong to this document; take a new snapshot');
    if (!el.isConnected) throw new Error('stale ref ' + ref + ': the element left the page; take a new snapshot');
    return el;
  };

  // One node of the tree: an element with a role or a name worth showing, or a run of text.
  function build(el, opts, fresh) {
    const out = [];
    for (const child of el.childNodes) {
      if (child.nodeType === Node.TEXT_NODE) {
        const text = norm(child.textContent);
        if (text && !opts.interactive) out.push({ text });
        continue;
      }
      if (child.nodeType !== Node.ELEMENT_NODE) continue;
      if (['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE', 'HEAD', 'META', 'LINK'].includes(child.tagName)) continue;
      if (!visible(child)) {
        // display:contents and zero-size wrappers can still hold visible children
        if (getComputedStyle(child).display === 'contents') out.push(...build(child, opts, fresh));
        continue;
      }
      out.push(...node(child, opts, fresh));
    }
    return out;
  }
  function node(el, opts, fresh) {
    const role = roleOf(el);
    const keep = role && role !== 'presentation' && role !== 'none' && role !== 'generic' &&
      (!opts.interactive || interactiveRoles.has(role));
    // refs are issued in document order: the element before its children
    const ref = keep ? refFor(el, fresh) : null;
    const kids = ['INPUT', 'TEXTAREA', 'SELECT', 'IMG'].includes(el.tagName) ? [] : build(el, opts, fresh);
    if (!keep) return kids;
    const name = accessibleName(el, role);
    const n = { role, name, states: statesOf(el, role), ref, value: valueOf(el), children: kids, el };
    if (el.tagName === 'A' && el.href) n.url = el.getAttribute('href');
    // A node named by its own text shows no duplicate text child.
    if (name && kids.length === 1 && kids[0].text !== undefined && norm(kids[0].text) === name) n.children = [];
    return [n];
  }
  function compactTree(nodes) {
    const res = [];
    for (const n of nodes) {
      if (n.text !== undefined) { res.push(n); continue; }
      n.children = compactTree(n.children);
      res.push(n);
    }
    // neighbouring text runs join into one line
    const merged = [];
    for (const n of res) {
      const last = merged[merged.length - 1];
      if (n.text !== undefined && last && last.text !== undefined) last.text = last.text + ' ' + n.text;
      else merged.push(n);
    }
    return merged;
  }
  function countBelow(n) { return (n.children || []).reduce((a, c) => a + 1 + countBelow(c), 0); }

  function snapshot(args) {
    const opts = {
      compact: args.compact !== false,
      interactive: args.interactive === true,
      depth: Number.isInteger(args.depth) && args.depth > 0 ? Math.min(args.depth, 100) : 0,
      maxChars: Number.isInteger(args.maxChars) ? Math.max(1000, Math.min(200000, args.maxChars)) : 40000,
    };
    const fresh = [];
    let roots;
    const lines = [];
    if (args.ref !== undefined && args.ref !== null) {
      const el = checkRef(args.ref);
      roots = node(el, opts, fresh);
      if (!roots.length) roots = build(el, opts, fresh);
    } else {
      lines.push('- document ' + quote(document.title) + ' [url=' + location.href + ']');
      roots = document.body ? build(document.body, opts, fresh) : [];
    }
    if (opts.compact) roots = compactTree(roots);
    const shown = [];
    let size = lines.reduce((a, l) => a + l.length + 1, 0);
    let truncated = false;
    let notShown = 0;
    let cutInside = null;
    const stack = [];
    function walk(list, level, parentRef) {
      for (const n of list) {
        if (truncated) { notShown += 1 + countBelow(n); continue; }
        const indent = '  '.repeat(level);
        let line;
        let children = [];
        if (n.text !== undefined) {
          line = indent + '- text: ' + cut(n.text, 300);
        } else {
          line = indent + '- ' + n.role + (n.name ? ' ' + quote(cut(n.name, 200)) : '');
          for (const s of n.states) line += ' [' + s + ']';
          line += ' [ref=' + n.ref + ']';
          if (n.url) line += ' [url=' + cut(n.url, 300) + ']';
          if (n.value !== null && n.value !== undefined) line += ': ' + quote(cut(String(n.value), 200));
          else if (opts.depth && level + 1 > opts.depth && n.children.length) {
            line += ' [+' + countBelow(n) + ' below: depth limit]';
          } else if (n.children.length === 1 && n.children[0].text !== undefined && n.children[0].text.length <= 80) {
            line += ': ' + n.children[0].text;
          } else if (n.children.length) {
            line += ':';
            children = n.children;
          }
        }
        if (size + line.length + 1 > opts.maxChars) {
          truncated = true;
          cutInside = parentRef;
          notShown += 1 + countBelow(n);
          continue;
        }
        size += line.length + 1;
        lines.push(line);
        if (n.ref) shown.push(n.ref);
        stack.push(n);
        walk(children, level + 1, n.ref || parentRef);
        stack.pop();
      }
    }
    walk(roots, args.ref !== undefined && args.ref !== null ? 0 : 0, null);
    if (truncated) {
      lines.push('- [truncated at ' + opts.maxChars + ' characters: ' + notShown + ' more nodes not shown' +
        (cutInside ? ', cut inside ' + cutInside : '') + '. Nodes past the cut have no refs yet: snapshot a ref or raise maxChars]');
    }
    const newRefs = fresh.filter((r) => shown.includes(r));
    return {
      url: location.href, title: document.title, doc: docId, tree: lines.join('\n'), refs: shown.length,
      newRefs: newRefs.length, truncated, notShown, cutInside, iframes: document.querySelectorAll('iframe').length,
      opaqueIframes: 0,
    };
  }

  // Visible elements matching {role, name, text, exact}, in document order, as {el, role, text}; a
  // text-only search keeps the innermost. `text` is null where the search did not need it.
  function matchElements(q) {
    const exact = q.exact === true;
    const match = (have, want) => {
      if (want === undefined || want === null) return true;
      const h = norm(have);
      return exact ? h === String(want) : h.toLowerCase().includes(String(want).toLowerCase());
    };
    const all = [];
    let walked = 0;
    const walker = document.createTreeWalker(document.body || document.documentElement, NodeFilter.SHOW_ELEMENT);
    for (let el = walker.currentNode; el && walked < 40000; el = walker.nextNode()) {
      walked += 1;
      const role = roleOf(el);
      if (q.role && role !== q.role) continue;
      // An element without a role is found by its text only.
      if (!q.role && !role && !q.text) continue;
      // innerText lays the element out: read it only when the search needs it.
      const text = q.text !== undefined || !role ? norm(el.innerText ?? el.textContent) : null;
      if (q.text !== undefined && !match(text, q.text)) continue;
      if (q.name !== undefined && !match(role ? accessibleName(el, role) : '', q.name)) continue;
      if (!visible(el)) continue;
      all.push({ el, role, text });
    }
    if (!q.role && q.name === undefined && q.text !== undefined) {
      return all.filter((m) => !all.some((o) => o !== m && m.el.contains(o.el)));
    }
    return all;
  }

  function find(args) {
    const limit = Number.isInteger(args.limit) ? Math.max(1, Math.min(50, args.limit)) : 20;
    const found = matchElements(args);
    return {
      doc: docId,
      count: found.length,
      matches: found.slice(0, limit).map((m) => ({
        ref: refFor(m.el), role: m.role, name: m.role ? accessibleName(m.el, m.role) : '',
        text: cut(m.text ?? norm(m.el.innerText ?? m.el.textContent), 80),
        value: (() => { const v = valueOf(m.el); return v === null ? null : cut(String(v), 80); })(),
        states: statesOf(m.el, m.role),
      })),
    };
  }

  function info() {
    return { doc: docId, url: location.href, title: document.title, readyState: document.readyState,
      lastResourceMsAgo: Date.now() - lastResourceAt };
  }

  async function evaluate(args) {
    const value = await (0, eval)(String(args.expression ?? ''));
    if (value === undefined) return { result: null };
    let text;
    try { text = JSON.stringify(value); } catch (e) { return { result: String(value) }; }
    if (text === undefined) return { result: null };
    if (text.length > 100000) return { result: text.slice(0, 100000) + '… [truncated]' };
    return { result: JSON.parse(text) };
  }

  /*@include page_actions.js@*/
  /*@include page_checks.js@*/
  /*@include page_reading.js@*/
  /*@include page_markers.js@*/
  const ops = { snapshot, find, info, evaluate, ...actionOps, ...checkOps, ...perf, ...readingOps, ...markers };
  Object.defineProperty(globalThis, '__orvaneDev', {
    value: Object.freeze({
      async call(op, argsJson) {
        try {
          if (!Object.prototype.hasOwnProperty.call(ops, op)) throw new Error('unknown op ' + String(op).slice(0, 40));
          const args = argsJson ? JSON.parse(argsJson) : {};
          const value = await ops[op](args ?? {});
          return JSON.stringify({ ok: true, value: value === undefined ? null : value });
        } catch (e) {
          return JSON.stringify({ ok: false, error: String((e && e.message) || e).slice(0, 700) });
        }
      },
    }),
    configurable: false,
  });
})();
