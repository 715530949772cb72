/*
 * Holds the JavaScript that turns the raw host functions into the API scripts use. A call passes
 * through invoke or T, which send the arguments as JSON text, block until the envelope returns,
 * and then return its value or throw its error. The closure shares the parsed context and the
 * flags inTest and inStep: a step needs a running test, and neither can be nested. During a test,
 * check reports an expectation to the host before throwing on failure, so failed ones are recorded
 * too. Async functions still do their host work synchronously and only deliver the result as a
 * promise.
 */
#include "sandbox/sandbox.h"

namespace orvane::sandbox {
namespace {

// Runs before every script: takes the six host globals into its closure, removes them, and builds the
// frozen `orvane` and `console`. The sandbox appends the tool-name table and ");".
constexpr std::string_view prelude = R"orvjs((function (g, fns) {
  'use strict';
  const call = g.__orvane_call, testop = g.__orvane_test, help = g.__orvane_help;
  const sleep = g.__orvane_sleep, log = g.__orvane_log, ctxRaw = g.__orvane_ctx;
  delete g.__orvane_call; delete g.__orvane_test; delete g.__orvane_ctx;
  delete g.__orvane_help; delete g.__orvane_sleep; delete g.__orvane_log;

  let CTX = {};
  if (ctxRaw !== undefined) {
    try { CTX = JSON.parse(ctxRaw) || {}; } catch (e) { CTX = {}; }
  }
  let inTest = false, inStep = false;

  class AssertionError extends Error {
    constructor(message, assertion) {
      super(message);
      this.name = 'AssertionError';
      this.assertion = assertion;
    }
  }

  function invoke(tool, args) {
    if (typeof args === 'string') args = {tabId: args};
    else if (args === undefined || args === null) args = {};
    else if (typeof args !== 'object' || Array.isArray(args)) {
      throw new TypeError(tool + ': pass an argument object, e.g. {tabId: "panel-1"}');
    }
    const r = JSON.parse(call(tool, JSON.stringify(args)));
    if (r.ok !== true) { const e = new Error(r.error); e.tool = tool; throw e; }
    return r.value;
  }

  function T(op, args) {
    const r = JSON.parse(testop(op, JSON.stringify(args === undefined ? {} : args)));
    if (r.ok !== true) { const e = new Error(r.error); e.testOp = op; throw e; }
    return r.value;
  }

  function describeError(e) {
    if (e instanceof Error) return e.name === 'Error' || e.name === 'AssertionError' ? e.message : e.name + ': ' + e.message;
    if (typeof e === 'string') return e;
    try { const j = JSON.stringify(e); return j === undefined ? String(e) : j; } catch (x) { return String(e); }
  }

  function failure(e) {
    const isObject = e !== null && (typeof e === 'object' || typeof e === 'function');
    return {
      error: describeError(e),
      assertion: isObject && e.assertion ? e.assertion : null,
      stepFailed: isObject && e.orvaneStepFailed === true,
    };
  }

  function noEnv() {
    return new Error("no env: this run has no project env. Run a saved test (test_run), or pass env (and project) to run_script. orvane.help('tests')");
  }

  function check(rec) {
    rec.pass = !!rec.pass;
    if (inTest) T('assert', rec);
    if (!rec.pass) {
      let m = 'expect.' + rec.kind + ' failed: ' + rec.description;
      if (rec.expected !== undefined) m += ' — expected ' + rec.expected;
      if (rec.actual !== undefined) m += ', got ' + rec.actual;
      if (rec.message) m += ' (' + rec.message + ')';
      throw new AssertionError(m, rec);
    }
    return rec;
  }

  function locatorOf(loc) {
    if (typeof loc === 'string') return /^e[0-9]+$/.test(loc) ? {ref: loc} : {text: loc};
    if (loc !== null && typeof loc === 'object' && !Array.isArray(loc)) {
      const out = {};
      for (const k of ['ref', 'role', 'name', 'text', 'nth', 'exact']) if (loc[k] !== undefined) out[k] = loc[k];
      return out;
    }
    throw new TypeError('a locator is {role, name, text, nth, exact}, a ref like "e12", or a text');
  }

  function describeLocator(l) {
    if (l.ref !== undefined) return 'ref ' + l.ref;
    const parts = [];
    if (l.role !== undefined) parts.push(l.role);
    if (l.name !== undefined) parts.push(JSON.stringify(String(l.name)));
    if (l.text !== undefined) parts.push('text ' + JSON.stringify(String(l.text)));
    if (l.nth !== undefined) parts.push('nth ' + l.nth);
    return parts.join(' ');
  }

  function timeoutOf(o) {
    let t = Number(o && o.timeoutMs !== undefined ? o.timeoutMs : 5000);
    if (t !== t) t = 0;
    return Math.min(30000, Math.max(0, t));
  }

  function matchesText(l) {
    try {
      const found = invoke('find', Object.assign({}, l, {limit: 3}));
      const matches = (found && found.matches) || [];
      if (!matches.length) return 'no element matches ' + describeLocator(l);
      return matches.map((m) => JSON.stringify(String(m.text || m.name || m.value || '').slice(0, 120))).join(', ');
    } catch (e) {
      return e && e.message;
    }
  }

  const expect = {
    visible(loc, o) {
      const l = locatorOf(loc);
      const r = invoke('verify_element', Object.assign({}, l, {state: 'visible', timeoutMs: timeoutOf(o)}));
      return check({kind: 'visible', description: describeLocator(l) + ' is visible', pass: r && r.pass, message: r && r.evidence});
    },
    hidden(loc, o) {
      const l = locatorOf(loc);
      const r = invoke('verify_element', Object.assign({}, l, {state: 'hidden', timeoutMs: timeoutOf(o)}));
      return check({kind: 'hidden', description: describeLocator(l) + ' is hidden', pass: r && r.pass, message: r && r.evidence});
    },
    text(a, b, c) {
      if (arguments.length < 2 || (typeof b === 'object' && b !== null)) {
        const r = invoke('verify_text_visible', {text: String(a), timeoutMs: timeoutOf(b)});
        return check({kind: 'text', description: 'text ' + JSON.stringify(String(a)) + ' is visible', pass: r && r.pass,
                      expected: String(a), message: r && r.evidence});
      }
      const l = locatorOf(a);
      const contains = String(b);
      const r = invoke('verify_element', Object.assign({}, l, {text: contains, state: 'visible', timeoutMs: timeoutOf(c)}));
      const pass = !!(r && r.pass);
      return check({kind: 'text', description: describeLocator(l) + ' contains ' + JSON.stringify(contains), pass: pass,
                    expected: contains, actual: pass ? undefined : matchesText(l), message: r && r.evidence});
    },
    url(pattern, o) {
      if (pattern instanceof RegExp) {
        const until = Date.now() + timeoutOf(o);
        let url = '';
        for (;;) {
          const page = T('page', {});
          url = String((page && page.url) || '');
          pattern.lastIndex = 0;
          if (pattern.test(url) || Date.now() >= until) break;
          sleep(200);
        }
        pattern.lastIndex = 0;
        return check({kind: 'url', description: 'URL matches ' + String(pattern), pass: pattern.test(url),
                      expected: String(pattern), actual: url});
      }
      const r = invoke('verify_url', {pattern: String(pattern), timeoutMs: timeoutOf(o)});
      return check({kind: 'url', description: 'URL contains ' + JSON.stringify(String(pattern)), pass: r && r.pass,
                    expected: String(pattern), message: r && r.evidence});
    },
    request(m, o) {
      m = m || {};
      const timeoutMs = o && o.timeoutMs !== undefined ? o.timeoutMs : m.timeoutMs;
      const r = T('expectRequest', {urlContains: m.urlContains, method: m.method, status: m.status, timeoutMs: timeoutMs});
      if (!r || r.pass === false) throw new AssertionError(r && r.text, r && r.assertion);
      return r.assertion;
    },
    noErrors(o) {
      o = o || {};
      const r = T('expectNoErrors', {kinds: o.kinds, waitMs: o.waitMs, ignoreStatus: o.ignoreStatus, ignore: o.ignore});
      if (!r || r.pass === false) throw new AssertionError(r && r.text, r && r.assertion);
      return r.assertion;
    },
  };
  for (const name of Object.keys(expect)) {
    const f = expect[name];
    expect[name] = async function () { return f.apply(null, arguments); };
  }

  const orvane = {};
  for (const name of Object.keys(fns)) {
    const tool = fns[name];
    orvane[name] = async function (args) { return invoke(tool, args); };
  }
  orvane.call = async function (tool, args) { return invoke(String(tool), args); };
  orvane.help = function (topic) { return help(topic === undefined || topic === null ? '' : String(topic)); };
  orvane.sleep = async function (ms) { sleep(Number(ms) || 0); };
  orvane.env = function () {
    if (!CTX.env) throw noEnv();
    return Object.freeze({name: String(CTX.env.name), baseUrl: String(CTX.env.baseUrl)});
  };
  orvane.url = function (path) {
    if (!CTX.env) throw noEnv();
    const p = path === undefined || path === null ? '' : String(path);
    if (/^https?:\/\//i.test(p)) return p;
    return String(CTX.env.baseUrl).replace(/\/+$/, '') + '/' + p.replace(/^\/+/, '');
  };
  orvane.credential = function (name) {
    const all = CTX.credentials || {};
    const n = String(name);
    if (!Object.prototype.hasOwnProperty.call(all, n)) {
      const names = Object.keys(all);
      throw new Error('no credential ' + JSON.stringify(n) +
        (names.length ? ' (declared: ' + names.join(', ') + ')' : ' (this project declares none in .orvane/config.json)'));
    }
    return Object.freeze(Object.assign({}, all[n]));
  };
  orvane.test = async function (name, fn, opts) {
    if (typeof name === 'function') { opts = fn; fn = name; name = 'test'; }
    if (typeof fn !== 'function') throw new TypeError('orvane.test(name, async () => {...}, {tabId, continueOnFailure, record})');
    if (inTest) throw new Error('orvane.test cannot be nested');
    opts = opts || {};
    T('begin', {name: String(name), tabId: opts.tabId, continueOnFailure: !!opts.continueOnFailure, record: opts.record});
    inTest = true;
    let failed = null;
    try { await fn(); } catch (e) { failed = failure(e); } finally { inTest = false; inStep = false; }
    return T('end', failed || {});
  };
  orvane.step = async function (name, fn) {
    if (typeof name === 'function') { fn = name; name = ''; }
    if (typeof fn !== 'function') throw new TypeError('orvane.step(name, async () => {...})');
    if (!inTest) throw new Error('orvane.step runs inside orvane.test(name, async () => {...}) or a run_script call with test: {name}');
    if (inStep) throw new Error('orvane.step cannot be nested');
    T('stepStart', {name: String(name)});
    inStep = true;
    let value, failed = null;
    try { value = await fn(); } catch (e) { failed = failure(e); } finally { inStep = false; }
    const r = T('stepEnd', failed || {});
    if (r && r.status === 'failed' && r.stop === true) {
      const e = new Error('step ' + JSON.stringify(String(name)) + ' failed: ' + (failed ? failed.error : 'an expectation failed'));
      e.orvaneStepFailed = true;
      throw e;
    }
    return value;
  };
  orvane.expect = Object.freeze(expect);
  orvane.screenshot = async function (args) {
    if (!inTest) return invoke('screenshot', args);
    return T('screenshot', typeof args === 'string' ? {name: args} : (args || {}));
  };
  g.orvane = Object.freeze(orvane);

  function show(a) {
    if (typeof a === 'string') return a;
    if (a instanceof Error) return a.name + ': ' + a.message;
    try { const j = JSON.stringify(a); return j === undefined ? String(a) : j; } catch (e) { return String(a); }
  }
  const con = {};
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    con[level] = function () { log(level, Array.prototype.map.call(arguments, show).join(' ')); };
  }
  g.console = Object.freeze(con);
})(globalThis, )orvjs";

}  // namespace

// The host functions and the context text must be on the global object before this text is
// evaluated, because it captures them once at its start. The appended table maps function names to
// tools: {"open": "tab_open"} makes orvane.open(args) call tab_open. Built-in members such as
// call, help, test and screenshot are assigned after the table is read, so an entry with one of
// those names is overwritten. The view points at a string literal, so it stays valid for the whole
// program and runs can share it.
std::string_view script_prelude_source() { return prelude; }

}  // namespace orvane::sandbox
