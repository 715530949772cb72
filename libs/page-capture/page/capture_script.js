/*orvane-devmcp:capture*/
(() => {
  const KEY = __ORVANE_DEVMCP_KEY__;
  const CFG = __ORVANE_DEVMCP_CFG__;
  try {
    const existing = Object.getOwnPropertyDescriptor(window, KEY);
    if (existing && existing.value && typeof existing.value.configure === 'function') {
      existing.value.configure(CFG);
      return;
    }
  } catch (e) {
    return;
  }

  const MAX_ENTRIES = 1000, MAX_BODY = 64 * 1024, MAX_ARG = 4096, MAX_HEADERS = 64;
  const BODY_BUDGET = 4 * 1024 * 1024, MAX_ERRS = 200, MAX_NAVS = 50, PREVIEW = 2048;
  const ACTION_WINDOW = 5000, CARRY_MAX_AGE = 30000, CARRY_MAX_CHARS = 1024 * 1024;

  // The page's own functions, taken before the page can replace them.
  const origFetch = window.fetch;
  const XHR = window.XMLHttpRequest;
  const jsonStringify = JSON.stringify, jsonParse = JSON.parse, now = () => Date.now();

  const slowOf = (c) => {
    const v = c && typeof c.slowApiMs === 'number' ? c.slowApiMs : NaN;
    return Number.isFinite(v) && v >= 100 ? v : 1500;
  };
  let enabled = true;
  let bodies = !!(CFG && CFG.bodies === true);
  let full = !(CFG && CFG.full === false);
  let slowMs = slowOf(CFG);
  let net = [], con = [], pend = [], errs = [], navs = [];
  let droppedNet = 0, droppedCon = 0, droppedErr = 0, inflight = 0, lastActivity = now(), seq = 0, bodyBytes = 0;
  // What the last drain() handed over, kept until a later drain confirms that the app filed it.
  let handed = null, batchNo = 0;
  let lastNavUrl = null;

  let DOC;
  try {
    const r = new Uint32Array(2);
    crypto.getRandomValues(r);
    DOC = r[0].toString(36) + r[1].toString(36);
  } catch (e) {
    DOC = Math.random().toString(36).slice(2, 12);
  }

  const str = (v) => { try { return String(v); } catch (e) { return ''; } };
  const cut = (s, n) => (s.length > n ? s.slice(0, n) : s);
  const pageUrl = () => cut(str(location.href), 2048);
  let lastAction = { kind: 'navigate', label: cut(str(location.pathname), 60), ts: now() };
  const actionAt = (t) => (lastAction && t >= lastAction.ts && t - lastAction.ts <= ACTION_WINDOW ? lastAction : null);

  // ---- redaction (the app redacts again whatever this does)
  const SENSITIVE_EXACT = new Set(['authorization', 'proxy-authorization', 'cookie', 'set-cookie', 'set-cookie2',
    'x-csrf-token', 'x-xsrf-token']);
  const SENSITIVE_PARTS = ['token', 'key', 'secret', 'session', 'password', 'signature'];
  const CRED_KEYS = new Set(['password', 'passwd', 'pwd', 'passcode', 'passphrase', 'secret', 'token', 'accesstoken',
    'refreshtoken', 'idtoken', 'authtoken', 'bearertoken', 'sessiontoken', 'apikey', 'xapikey', 'apisecret',
    'clientsecret', 'privatekey', 'secretkey', 'accesskey', 'secretaccesskey', 'authorization', 'proxyauthorization',
    'auth', 'cookie', 'setcookie', 'session', 'sessionid', 'sid', 'otp', 'totp', 'mfacode', 'pin', 'cvv', 'cvc', 'csrf',
    'csrftoken', 'xsrf', 'xsrftoken', 'codeverifier', 'signature', 'credential', 'credentials', 'jwt']);
  const CRED_WORDS = ['password', 'passwd', 'secret', 'token', 'apikey', 'privatekey', 'credential', 'cookie',
    'sessionid', 'authorization', 'accesskey'];
  const AMBIGUOUS_KEYS = new Set(['code', 'key', 'sig']);
  const sensitiveHeader = (n) => SENSITIVE_EXACT.has(n) || SENSITIVE_PARTS.some((p) => n.includes(p));

  function headerPairs(h) {
    const out = [];
    try {
      if (!h) return out;
      if (typeof Headers !== 'undefined' && h instanceof Headers) h.forEach((v, k) => out.push([k, v]));
      else if (Array.isArray(h)) for (const e of h) out.push([e && e[0], e && e[1]]);
      else if (typeof h === 'object') for (const k of Object.keys(h)) out.push([k, h[k]]);
    } catch (e) {
      return [];
    }
    return out;
  }
  function redactHeaders(pairs) {
    const out = [];
    for (const [k, v] of pairs) {
      if (out.length >= MAX_HEADERS) break;
      const name = str(k).toLowerCase();
      out.push([name, sensitiveHeader(name) ? '[redacted]' : cut(str(v), 1024)]);
    }
    return out;
  }
  function keyRule(k) {
    const n = str(k).toLowerCase().replace(/[^a-z0-9]/g, '');
    if (!n) return 0;
    if (CRED_KEYS.has(n)) return 1;
    if (CRED_WORDS.some((w) => n.includes(w))) return 2;
    if (AMBIGUOUS_KEYS.has(n)) return 3;
    return 0;
  }
  const JWT_RE = /eyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]*/g;
  const SCHEME_RE = /\b(bearer|basic|token)(\s+)([A-Za-z0-9._~+/=-]{8,})/gi;
  const VENDOR_RE = new RegExp('\\b(?:(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{8,}|whsec_[A-Za-z0-9]{16,}' +
    '|sk-(?:proj-|ant-)?[A-Za-z0-9_-]{20,}|gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}' +
    '|xox[baprs]-[A-Za-z0-9-]{10,}|(?:AKIA|ASIA)[A-Z0-9]{16}|AIza[A-Za-z0-9_-]{35}|glpat-[A-Za-z0-9_-]{20,}' +
    '|npm_[A-Za-z0-9]{36})', 'g');
  function redactValues(t) {
    return str(t)
      .replace(JWT_RE, '[redacted-jwt]')
      .replace(SCHEME_RE, (m, w, s, c) => (w.toLowerCase() === 'token' && !(/\d/.test(c) && /[A-Za-z]/.test(c)) ? m : w + s + '[redacted]'))
      .replace(VENDOR_RE, '[redacted]');
  }
  function looksSecret(v) {
    const t = str(v).trim();
    const wordy = t.split(/[_\-./~]/).every((p) => /^[A-Za-z]*$/.test(p) || /^\d{1,4}$/.test(p));
    if (t.length >= 16 && !wordy && /^[A-Za-z0-9._~+/=-]+$/.test(t) && /\d/.test(t) && /[A-Za-z]/.test(t)) return true;
    return redactValues(t) !== t;
  }
  function redactScalar(k, x) {
    if (x === null || x === undefined) return false;
    const r = keyRule(k);
    return r === 1 || (r === 2 && typeof x === 'string') || (r === 3 && typeof x === 'string' && looksSecret(x));
  }
  function redactJson(v, depth) {
    if (typeof v === 'string') return redactValues(v);
    if (depth > 20 || v === null || typeof v !== 'object') return v;
    if (Array.isArray(v)) return v.map((e) => redactJson(e, depth + 1));
    const out = {};
    for (const k of Object.keys(v)) {
      const x = v[k];
      out[k] = (x === null || typeof x !== 'object') && redactScalar(k, x) ? '[redacted]' : redactJson(x, depth + 1);
    }
    return out;
  }
  const PAIR_RE = /("?)([A-Za-z_][A-Za-z0-9_.-]{0,63})("?\s*[:=]\s*)("(?:[^"\\]|\\.)*"?|[^\s,&;}\]"]+)/g;
  function redactText(t) {
    const out = str(t).replace(PAIR_RE, (m, q1, k, sep, val) => {
      const r = keyRule(k);
      const quoted = val.startsWith('"');
      const inner = val.replace(/^"+|"+$/g, '');
      const hide = r === 1 || (r === 2 && (quoted || !/^[\d.]+$/.test(inner))) || (r === 3 && looksSecret(inner));
      return hide ? q1 + k + sep + (quoted ? '"[redacted]"' : '[redacted]') : m;
    });
    return redactValues(out);
  }
  function previewOf(text) {
    const t = text == null ? '' : str(text);
    const trimmed = t.trim();
    if (trimmed.startsWith('{') || trimmed.startsWith('[')) {
      try { return cut(jsonStringify(redactJson(jsonParse(trimmed), 0)), PREVIEW); } catch (e) { /* not JSON */ }
    }
    return cut(redactText(t), PREVIEW);
  }
  const TEXT_TYPE = /^(text\/|application\/(json|[^;]*\+json|xml|[^;]*\+xml|javascript|x-www-form-urlencoded|graphql))/i;
  async function readCapped(res) {
    const type = res.headers && res.headers.get('content-type');
    if (!type) return { body: null, note: 'no content-type' };
    if (!TEXT_TYPE.test(type)) return { body: null, note: 'non-text (' + cut(type, 60) + ')' };
    if (!res.body || typeof res.body.getReader !== 'function') return { body: null, note: 'unreadable' };
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    let text = '', truncated = false;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      text += decoder.decode(value, { stream: true });
      if (text.length >= MAX_BODY) { truncated = text.length > MAX_BODY; text = text.slice(0, MAX_BODY); break; }
    }
    try { reader.cancel(); } catch (e) { /* already closed */ }
    return { body: text, truncated };
  }
  async function previewOfResponse(res) {
    try {
      const r = await readCapped(res);
      return r.body == null ? null : previewOf(r.body);
    } catch (e) {
      return null;
    }
  }
  function previewOfXhr(xhr) {
    try {
      const type = xhr.getResponseHeader('content-type') || '';
      if ((xhr.responseType === '' || xhr.responseType === 'text') && TEXT_TYPE.test(type))
        return previewOf(cut(xhr.responseText, MAX_BODY));
      if (xhr.responseType === 'json') return previewOf(jsonStringify(xhr.response));
    } catch (e) { /* unreadable */ }
    return null;
  }

  // ---- buffers
  function budget(entry) {
    for (const f of ['requestBody', 'responseBody']) {
      if (typeof entry[f] !== 'string') continue;
      if (bodyBytes + entry[f].length > BODY_BUDGET) {
        entry[f] = null;
        entry.responseBodyNote = 'body budget exhausted until the next drain';
      } else {
        bodyBytes += entry[f].length;
      }
    }
  }
  function pushNet(entry) {
    if (!enabled || !full) return;
    budget(entry);
    if (net.length >= MAX_ENTRIES) { net.shift(); droppedNet++; }
    net.push(entry);
  }
  function pushPend(entry) {
    if (!enabled || !full) return;
    if (pend.length >= MAX_ENTRIES) pend.shift();
    pend.push(entry);
  }
  function pushCon(entry) {
    if (!enabled || !full) return;
    if (con.length >= MAX_ENTRIES) { con.shift(); droppedCon++; }
    con.push(entry);
  }
  function pushErr(ev) {
    if (!enabled) return;
    ev.pageUrl = pageUrl();
    if (ev.ts === undefined) ev.ts = now();
    if (!('action' in ev)) ev.action = actionAt(ev.ts);
    if (errs.length >= MAX_ERRS) { errs.shift(); droppedErr++; }
    errs.push(ev);
  }
  function pushNav(kind, ts) {
    if (!enabled) return;
    const url = pageUrl();
    if (kind === 'spa' && url === lastNavUrl) return;
    lastNavUrl = url;
    if (navs.length >= MAX_NAVS) navs.shift();
    navs.push({ kind, url, ts: ts === undefined ? now() : ts });
  }
  function callerFrame() {
    if (!full) return null;
    try {
      const lines = str(new Error().stack).split('\n');
      for (const l of lines) {
        if (/(?:https?|file):\/\/\S+:\d+:\d+/.test(l)) return cut(l.trim(), 600);
      }
    } catch (e) { /* no stack */ }
    return null;
  }

  // ---- hand-over across a navigation
  const CARRY_KEY = KEY + ':carry';
  try {
    const raw = sessionStorage.getItem(CARRY_KEY);
    if (raw !== null) {
      sessionStorage.removeItem(CARRY_KEY);
      const c = jsonParse(raw);
      if (c && typeof c === 'object' && typeof c.ts === 'number' && now() - c.ts < CARRY_MAX_AGE) {
        const list = (v, n) => (Array.isArray(v) ? v.slice(-n) : []);
        const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
        net = list(c.net, MAX_ENTRIES); con = list(c.con, MAX_ENTRIES); errs = list(c.errs, MAX_ERRS);
        navs = list(c.navs, MAX_NAVS);
        droppedNet = num(c.droppedNet); droppedCon = num(c.droppedCon); droppedErr = num(c.droppedErr);
        // The previous document's last hand-over keeps its batch name: the app's next confirmation
        // drops it if it was filed, else it is handed over again.
        const h = c.handed;
        if (h && typeof h === 'object' && typeof h.batch === 'string') {
          handed = { batch: h.batch, net: list(h.net, MAX_ENTRIES), con: list(h.con, MAX_ENTRIES), errs: list(h.errs, MAX_ERRS),
            pend: [], navs: list(h.navs, MAX_NAVS), droppedNet: num(h.droppedNet), droppedCon: num(h.droppedCon),
            droppedErr: num(h.droppedErr) };
        }
      }
    }
  } catch (e) { /* storage unavailable */ }

  {
    let kind = 'load';
    try {
      const nav = performance.getEntriesByType('navigation')[0];
      if (nav && nav.type === 'reload') kind = 'reload';
    } catch (e) { /* no navigation timing */ }
    let t = now();
    const origin = performance && performance.timeOrigin;
    if (Number.isFinite(origin) && origin > 0 && origin <= t) t = Math.round(origin);
    pushNav(kind, t);
  }

  // ---- user actions
  const CLICKABLE = 'a[href],button,input,select,textarea,summary,label,[role],[onclick],[tabindex],[contenteditable]';
  const squash = (s) => {
    const t = str(s).replace(/\s+/g, ' ').trim();
    return t.length > 60 ? t.slice(0, 59) + '…' : t;
  };
  function labelOf(el) {
    try {
      const aria = el.getAttribute('aria-label');
      if (aria) return squash(aria);
      const by = el.getAttribute('aria-labelledby');
      if (by) {
        const text = by.split(/\s+/).map((id) => { const n = document.getElementById(id); return n ? n.textContent : ''; }).join(' ');
        if (text.trim()) return squash(text);
      }
      const tag = el.tagName;
      if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') {
        const type = (el.getAttribute('type') || '').toLowerCase();
        if (['button', 'submit', 'reset'].includes(type)) return squash(el.value || type);
        if (type === 'image') return squash(el.getAttribute('alt') || 'image');
        if (el.labels && el.labels[0]) return squash(el.labels[0].textContent);
        return squash(el.getAttribute('placeholder') || el.getAttribute('name') || el.id || tag.toLowerCase());
      }
      if (el.isContentEditable) return squash(el.getAttribute('placeholder') || el.id || 'editable');
      if (tag === 'IMG') return squash(el.getAttribute('alt') || '');
      const text = squash(el.innerText || el.textContent || '');
      return text || squash(el.getAttribute('title') || el.id || '');
    } catch (e) {
      return '';
    }
  }
  function roleOf(el) {
    try {
      const r = el.getAttribute('role');
      if (r) return r.trim().split(/\s+/)[0];
      const tag = el.tagName.toLowerCase();
      if (tag === 'a') return 'link';
      if (tag === 'button' || tag === 'summary') return 'button';
      if (tag === 'input') {
        const type = (el.getAttribute('type') || '').toLowerCase();
        if (['button', 'submit', 'reset', 'image'].includes(type)) return 'button';
        if (type === 'checkbox' || type === 'radio') return type;
        return 'textbox';
      }
      if (tag === 'textarea') return 'textbox';
      if (tag === 'select') return 'combobox';
      return tag;
    } catch (e) {
      return undefined;
    }
  }
  function record(kind, el) {
    if (!enabled) return;
    const a = { kind, label: el ? labelOf(el) : '', ts: now() };
    const role = el ? roleOf(el) : undefined;
    if (role) a.role = role;
    lastAction = a;
  }
  try {
    window.addEventListener('click', (e) => {
      try {
        let t = e.target;
        if (t && t.nodeType === 3) t = t.parentElement;
        if (!t || !t.closest) return;
        record('click', t.closest(CLICKABLE) || t);
      } catch (err) { /* ignore */ }
    }, true);
    window.addEventListener('submit', (e) => {
      try {
        if (e.submitter) return record('submit', e.submitter);
        const f = e.target;
        const label = squash((f && (f.getAttribute('aria-label') || f.getAttribute('name') || f.id)) || 'form');
        if (enabled) lastAction = { kind: 'submit', label, role: 'form', ts: now() };
      } catch (err) { /* ignore */ }
    }, true);
    window.addEventListener('keydown', (e) => {
      try { if (e.key === 'Enter' && !e.isComposing && e.target && e.target.nodeType === 1) record('key', e.target); } catch (err) { /* ignore */ }
    }, true);
    const navigated = () => {
      if (enabled) lastAction = { kind: 'navigate', label: cut(str(location.pathname), 60), ts: now() };
      pushNav('spa');
    };
    window.addEventListener('popstate', navigated, true);
    window.addEventListener('hashchange', navigated, true);
    const origPush = history.pushState;
    history.pushState = function (...args) {
      const r = origPush.apply(this, args);
      try { navigated(); } catch (e) { /* ignore */ }
      return r;
    };
  } catch (e) { /* no listeners */ }

  // ---- requests
  const absolute = (u) => { try { return new URL(str(u), location.href).href; } catch (e) { return str(u); } };
  function bodyText(b) {
    if (!bodies || b === undefined || b === null) return null;
    if (typeof b === 'string') return cut(b, MAX_BODY);
    if (typeof URLSearchParams !== 'undefined' && b instanceof URLSearchParams) return cut(b.toString(), MAX_BODY);
    return '[non-text body]';
  }
  function outcome(request, status, statusText, durationMs, preview) {
    const req = { method: request.method, url: request.url, startTs: request.ts, requestHeaders: request.requestHeaders,
      responseHeaders: request.responseHeaders, status, statusText, durationMs };
    if (status >= 400) {
      req.bodyPreview = preview == null ? null : preview;
      pushErr({ kind: 'http', request: req, action: request.action });
    } else if (status > 0 && durationMs > slowMs) {
      pushErr({ kind: 'slow', request: req, action: request.action });
    }
  }

  if (typeof origFetch === 'function') {
    window.fetch = function (input, init) {
      if (!enabled) return origFetch.apply(this, arguments);
      let r;
      try {
        const id = ++seq;
        const start = performance.now();
        const ts = now();
        const isReq = typeof Request !== 'undefined' && input instanceof Request;
        const method = str((init && init.method) || (isReq && input.method) || 'GET').toUpperCase();
        const url = absolute(isReq ? input.url : input);
        const requestHeaders = redactHeaders(headerPairs((init && init.headers) || (isReq && input.headers)));
        const requestBody = bodyText(init && init.body);
        inflight++;
        lastActivity = now();
        const action = actionAt(ts);
        const at = callerFrame();
        r = { id, rid: DOC + '-' + id, kind: 'fetch', method, url, ts, requestHeaders, requestBody, action, at, start };
        pushPend({ rid: r.rid, kind: 'fetch', method, url, ts, requestHeaders, requestBody, action, at });
      } catch (e) {
        r = null;
      }
      const p = origFetch.apply(this, arguments);
      if (!r) return p;
      p.then(async (res) => {
        try {
          const duration = performance.now() - r.start;
          const responseHeaders = redactHeaders(headerPairs(res.headers));
          r.responseHeaders = responseHeaders;
          let preview = null;
          if (res.status >= 400) preview = await previewOfResponse(res.clone());
          outcome(r, res.status, res.statusText, duration, preview);
          const entry = { id: r.id, rid: r.rid, kind: 'fetch', method: r.method, url: r.url, ts: r.ts, status: res.status,
            statusText: res.statusText, duration, requestHeaders: r.requestHeaders, responseHeaders,
            requestBody: r.requestBody, responseType: res.type, redirected: res.redirected, action: r.action, at: r.at };
          if (bodies) {
            try {
              const b = await readCapped(res.clone());
              entry.responseBody = b.body;
              entry.responseBodyNote = b.note;
              entry.responseBodyTruncated = b.truncated;
            } catch (e) {
              entry.responseBodyNote = 'unreadable';
            }
          }
          pushNet(entry);
        } catch (e) { /* ignore */ }
      }, (err) => {
        try {
          const duration = performance.now() - r.start;
          const message = cut(str((err && err.message) || err), 300);
          pushNet({ id: r.id, rid: r.rid, kind: 'fetch', method: r.method, url: r.url, ts: r.ts, status: 0, duration,
            requestHeaders: r.requestHeaders, requestBody: r.requestBody, error: message, action: r.action, at: r.at });
          if (!(err && err.name === 'AbortError')) {
            pushErr({ kind: 'network', message: message || 'network error',
              request: { method: r.method, url: r.url, startTs: r.ts, requestHeaders: r.requestHeaders, durationMs: duration },
              action: r.action });
          }
        } catch (e) { /* ignore */ }
      }).finally(() => {
        inflight = Math.max(0, inflight - 1);
        lastActivity = now();
      });
      return p;
    };
  }

  if (typeof XHR === 'function') {
    const started = new WeakMap();
    const proto = XHR.prototype;
    const origOpen = proto.open, origSend = proto.send, origSet = proto.setRequestHeader;
    proto.open = function (method, url) {
      try { started.set(this, { method: str(method || 'GET').toUpperCase(), url: absolute(url), headers: [] }); } catch (e) { /* ignore */ }
      return origOpen.apply(this, arguments);
    };
    proto.setRequestHeader = function (name, value) {
      try { const s = started.get(this); if (s && s.headers.length < MAX_HEADERS) s.headers.push([name, value]); } catch (e) { /* ignore */ }
      return origSet.apply(this, arguments);
    };
    proto.send = function (body) {
      const s = started.get(this);
      if (enabled && s) {
        try {
          const xhr = this;
          const id = ++seq;
          const start = performance.now();
          const ts = now();
          const requestHeaders = redactHeaders(s.headers);
          const requestBody = bodyText(body);
          const action = actionAt(ts);
          const at = callerFrame();
          const rid = DOC + '-' + id;
          inflight++;
          lastActivity = now();
          pushPend({ rid, kind: 'xhr', method: s.method, url: s.url, ts, requestHeaders, requestBody, action, at });
          let ended = '';
          xhr.addEventListener('abort', () => { ended = 'abort'; });
          xhr.addEventListener('timeout', () => { ended = 'timeout'; });
          xhr.addEventListener('error', () => { if (!ended) ended = 'error'; });
          xhr.addEventListener('loadend', () => {
            try {
              inflight = Math.max(0, inflight - 1);
              lastActivity = now();
              const duration = performance.now() - start;
              const raw = xhr.getAllResponseHeaders() || '';
              const pairs = [];
              for (const line of raw.split(/\r?\n/)) {
                const i = line.indexOf(':');
                if (i > 0) pairs.push([line.slice(0, i).trim(), line.slice(i + 1).trim()]);
              }
              const responseHeaders = redactHeaders(pairs);
              const entry = { id, rid, kind: 'xhr', method: s.method, url: s.url, ts, status: xhr.status,
                statusText: xhr.statusText, duration, requestHeaders, responseHeaders, requestBody, action, at };
              if (xhr.status === 0) {
                entry.error = ended === 'abort' ? 'canceled' : ended === 'timeout' ? 'timeout' : 'network error, abort or CORS';
                if (ended !== 'abort') {
                  pushErr({ kind: 'network', message: ended === 'timeout' ? 'timeout' : 'network error or CORS',
                    request: { method: s.method, url: s.url, startTs: ts, requestHeaders, durationMs: duration, responseHeaders },
                    action });
                }
              } else {
                outcome({ method: s.method, url: s.url, ts, requestHeaders, responseHeaders, action }, xhr.status,
                  xhr.statusText, duration, xhr.status >= 400 ? previewOfXhr(xhr) : null);
              }
              if (bodies) {
                try {
                  const type = xhr.getResponseHeader('content-type') || '';
                  if ((xhr.responseType === '' || xhr.responseType === 'text') && TEXT_TYPE.test(type)) {
                    entry.responseBody = cut(xhr.responseText, MAX_BODY);
                    entry.responseBodyTruncated = xhr.responseText.length > MAX_BODY;
                  } else if (xhr.responseType === 'json') {
                    const t = jsonStringify(xhr.response);
                    entry.responseBody = cut(str(t), MAX_BODY);
                    entry.responseBodyTruncated = str(t).length > MAX_BODY;
                  } else {
                    entry.responseBodyNote = 'non-text (' + cut(type || xhr.responseType || 'unknown', 60) + ')';
                  }
                } catch (e) {
                  entry.responseBodyNote = 'unreadable';
                }
              }
              pushNet(entry);
            } catch (e) { /* ignore */ }
          });
        } catch (e) { /* ignore */ }
      }
      return origSend.apply(this, arguments);
    };
  }

  // ---- console
  function formatArg(a) {
    try {
      if (typeof a === 'string') return a;
      if (a instanceof Error) return a.name + ': ' + a.message + (a.stack ? '\n' + a.stack : '');
      if (typeof Node !== 'undefined' && a instanceof Node) return '<' + str(a.nodeName).toLowerCase() + '>';
      if (a !== null && typeof a === 'object') return jsonStringify(a);
      return str(a);
    } catch (e) {
      return Object.prototype.toString.call(a);
    }
  }
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const orig = console[level];
    if (typeof orig !== 'function') continue;
    console[level] = function (...args) {
      if (enabled) {
        try {
          let text = '';
          for (const a of args) {
            if (text.length >= MAX_ARG) break;
            text += (text ? ' ' : '') + formatArg(a);
          }
          const firstErr = args.find((a) => a instanceof Error && a.stack);
          if (full) {
            const entry = { level, text: cut(text, MAX_ARG), ts: now(), at: callerFrame() };
            if ((level === 'error' || level === 'warn') && firstErr) entry.stack = cut(str(firstErr.stack), MAX_ARG);
            pushCon(entry);
          }
          if (level === 'error') {
            const message = args.map((a) => (a instanceof Error ? a.name + ': ' + a.message : formatArg(a))).join(' ');
            let stack = firstErr ? str(firstErr.stack) : null;
            if (!stack) {
              try { stack = str(new Error().stack).split('\n').slice(1).join('\n') || null; } catch (e) { stack = null; }
            }
            pushErr({ kind: 'console', message: cut(message, MAX_ARG), stack: stack ? cut(stack, MAX_ARG) : null });
          }
        } catch (e) { /* ignore */ }
      }
      return orig.apply(this, args);
    };
  }

  // ---- errors
  const RESOURCE_TAGS = new Set(['img', 'script', 'link', 'video', 'audio', 'source', 'track', 'iframe', 'embed', 'object', 'image', 'input']);
  window.addEventListener('error', (e) => {
    try {
      const t = e.target;
      if (t && t !== window && t.nodeType === 1) {
        const tag = str(t.tagName).toLowerCase();
        if (!RESOURCE_TAGS.has(tag)) return;
        const url = t.currentSrc || t.src || t.href || t.getAttribute('src') || t.getAttribute('href');
        if (!url) return;
        pushErr({ kind: 'resource', tag, request: { method: 'GET', url: absolute(url) } });
        return;
      }
      const err = e.error;
      const stack = err && err.stack ? cut(str(err.stack), MAX_ARG) : null;
      // Some engines report the column after the throw statement; the stack's top frame has the throw.
      let col = e.colno || 0;
      const top = stack ? /((?:https?|file):\/\/[^\s()@]+?):(\d+):(\d+)/.exec(stack) : null;
      if (top && top[1] === e.filename && Number(top[2]) === e.lineno) col = Number(top[3]);
      pushCon({ level: 'error', kind: 'uncaught', text: cut(str(e.message || 'error'), MAX_ARG), source: cut(str(e.filename || ''), 500),
        line: e.lineno, column: col, stack, ts: now() });
      pushErr({ kind: 'exception', message: cut(str(e.message || (err && str(err)) || 'error'), MAX_ARG), stack,
        source: e.filename ? { url: cut(str(e.filename), 2048), line: e.lineno, col } : null });
    } catch (err) { /* ignore */ }
  }, true);
  window.addEventListener('unhandledrejection', (e) => {
    try {
      const reason = e.reason;
      const text = cut(formatArg(reason), MAX_ARG);
      pushCon({ level: 'error', kind: 'unhandledrejection', text, ts: now() });
      const errText = reason instanceof Error ? reason.name + ': ' + reason.message : str(reason);
      pushErr({ kind: 'rejection', message: 'Unhandled rejection: ' + cut(errText, MAX_ARG),
        stack: reason && reason.stack ? cut(str(reason.stack), MAX_ARG) : null });
    } catch (err) { /* ignore */ }
  });

  // Buffers not yet confirmed by the app go first, so nothing is lost or reordered.
  function takeAll() {
    const t = { net, con, errs, pend, navs, droppedNet, droppedCon, droppedErr };
    if (handed) {
      t.net = handed.net.concat(net).slice(-MAX_ENTRIES);
      t.con = handed.con.concat(con).slice(-MAX_ENTRIES);
      t.errs = handed.errs.concat(errs).slice(-MAX_ERRS);
      t.pend = handed.pend.concat(pend).slice(-MAX_ENTRIES);
      t.navs = handed.navs.concat(navs).slice(-MAX_NAVS);
      t.droppedNet += handed.droppedNet; t.droppedCon += handed.droppedCon; t.droppedErr += handed.droppedErr;
    }
    return t;
  }

  window.addEventListener('pagehide', () => {
    try {
      if (!enabled) return;
      if (!handed && !net.length && !con.length && !errs.length && !navs.length) return;
      // The unconfirmed hand-over travels apart from what was never handed over: the app has most
      // likely filed it already, and must not list it twice.
      const carry = { ts: now(), net, con, errs, navs, droppedNet, droppedCon, droppedErr,
        handed: handed && { batch: handed.batch, net: handed.net, con: handed.con, errs: handed.errs, navs: handed.navs,
          droppedNet: handed.droppedNet, droppedCon: handed.droppedCon, droppedErr: handed.droppedErr } };
      let text = jsonStringify(carry);
      if (text.length > CARRY_MAX_CHARS) {
        const bare = (list) => list.map((n) => Object.assign({}, n, { requestBody: null, responseBody: null,
          responseBodyNote: 'body not kept across the navigation' }));
        carry.net = bare(carry.net);
        if (carry.handed) carry.handed.net = bare(carry.handed.net);
        text = jsonStringify(carry);
      }
      if (text.length > CARRY_MAX_CHARS) return;
      sessionStorage.setItem(CARRY_KEY, text);
      handed = null;
      net = []; con = []; errs = []; navs = [];
      droppedNet = 0; droppedCon = 0; droppedErr = 0; bodyBytes = 0;
    } catch (e) { /* storage unavailable: the buffers stay */ }
  }, true);

  const api = Object.freeze({
    // `confirm` names the last hand-over the app filed; an unconfirmed one is handed over again.
    drain(confirm) {
      if (handed && confirm === handed.batch) handed = null;
      const t = takeAll();
      handed = { batch: DOC + '-b' + (++batchNo), net: t.net, con: t.con, errs: t.errs, pend: t.pend, navs: t.navs,
        droppedNet: t.droppedNet, droppedCon: t.droppedCon, droppedErr: t.droppedErr };
      net = []; con = []; errs = []; pend = []; navs = [];
      droppedNet = 0; droppedCon = 0; droppedErr = 0; bodyBytes = 0;
      return jsonStringify({ net: handed.net, con: handed.con, errs: handed.errs, pend: handed.pend, navs: handed.navs,
        droppedNet: handed.droppedNet, droppedCon: handed.droppedCon, droppedErr: handed.droppedErr, inflight,
        lastActivityMsAgo: now() - lastActivity, enabled, batch: handed.batch });
    },
    configure(c) {
      enabled = !(c && c.enabled === false);
      bodies = !!(c && c.bodies === true);
      full = !(c && c.full === false);
      slowMs = slowOf(c);
      if (!enabled || !full) { net = []; con = []; pend = []; bodyBytes = 0; }
      if (!enabled) { errs = []; navs = []; }
    },
  });
  try {
    Object.defineProperty(window, KEY, { value: api, enumerable: false, configurable: false, writable: false });
  } catch (e) { /* stays without an API */ }
})();
