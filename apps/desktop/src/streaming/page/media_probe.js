// Orvane media probe. Runs in the page's own world of every frame of a streaming surface, before the
// page's scripts: finds the frame's active media, merges what its child frames report, and in the top
// frame hands the state to the relay (the probe world's bridge) as a DOM event carrying JSON text.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__orvaneMedia")) return;

  var DEBOUNCE_MS = 150;
  var PERIODIC_MS = 1000;
  var SEEK_STEP = 10;
  var EVENTS = ["play", "playing", "pause", "ended", "emptied", "loadedmetadata", "durationchange", "seeked",
    "volumechange", "ratechange"];
  var REPORT_EVENT = "orvane-media-report";
  var CHAIN_PROPS = [["transform", "none"], ["translate", "none"], ["rotate", "none"], ["scale", "none"],
    ["perspective", "none"], ["filter", "none"], ["backdrop-filter", "none"], ["-webkit-backdrop-filter", "none"],
    ["contain", "none"], ["container-type", "normal"], ["will-change", "auto"], ["content-visibility", "visible"],
    ["clip-path", "none"], ["mask", "none"], ["-webkit-mask", "none"], ["opacity", "1"], ["transition", "none"],
    ["visibility", "visible"]];
  var TARGET_PROPS = [["position", "fixed"], ["inset", "0px"], ["top", "0px"], ["left", "0px"], ["right", "auto"],
    ["bottom", "auto"], ["width", "100vw"], ["height", "100vh"], ["max-width", "none"], ["max-height", "none"],
    ["min-width", "0px"], ["min-height", "0px"], ["margin", "0px"], ["padding", "0px"], ["border", "0px"],
    ["transform", "none"], ["translate", "none"], ["rotate", "none"], ["scale", "none"], ["object-fit", "contain"],
    ["background", "#000"], ["z-index", "2147483647"], ["opacity", "1"], ["visibility", "visible"],
    ["display", "block"], ["transition", "none"]];
  var HIDE_REST_CSS = "html[data-orvane-mini],html[data-orvane-mini] body{background:#000!important;overflow:hidden!important}" +
    "html[data-orvane-mini] body *{visibility:hidden!important}" +
    "html[data-orvane-mini] [data-orvane-mini-target],html[data-orvane-mini] [data-orvane-mini-target] *{visibility:visible!important}";

  var TOP = false;
  try { TOP = window.top === window; } catch (e) { TOP = false; }
  // What the page could replace later, taken now.
  var dispatch = EventTarget.prototype.dispatchEvent;
  var CustomEv = window.CustomEvent;
  var stringify = JSON.stringify;
  var post = window.postMessage;
  var known = new Set();
  var handlers = new Map();
  var children = new Map();
  var activeVia = null;
  var lastKey = "";
  var timer = 0;
  var pendingForce = false;
  var periodic = 0;
  var miniOn = false, miniTarget = null, miniSaved = [], miniStyle = null, miniObserver = null, applying = false;

  function safe(fn, fallback) {
    try { return fn(); } catch (e) { return fallback; }
  }

  // ---- Picking ------------------------------------------------------------------------------------

  function isPlaying(el) { return !el.paused && !el.ended && el.readyState > 2; }
  function isMuted(el) { return el.muted || el.volume === 0; }
  function hasSource(el) { return !!el.currentSrc || !!el.srcObject || el.readyState > 0; }
  function area(el) {
    var r = el.getBoundingClientRect();
    return Math.max(0, r.width) * Math.max(0, r.height);
  }
  function score(el) {
    var s = Math.min(area(el), 1e11);
    if (hasSource(el)) s += 1e12;
    if (isPlaying(el)) s += isMuted(el) ? 2e12 : 4e12;
    return s;
  }
  function collect() {
    var list = Array.prototype.slice.call(document.querySelectorAll("video, audio"));
    known.forEach(function (el) {
      if (!el.isConnected) known.delete(el);
      else if (list.indexOf(el) < 0) list.push(el);
    });
    return list;
  }
  function pick() {
    var best = null, bestScore = -1;
    collect().forEach(function (el) {
      var s = safe(function () { return score(el); }, -1);
      if (s > bestScore) { best = el; bestScore = s; }
    });
    return best;
  }

  function pixels(sizes) {
    var most = 0;
    String(sizes || "").split(/\s+/).forEach(function (token) {
      var parts = token.toLowerCase().split("x");
      var n = (Number(parts[0]) || 0) * (Number(parts[1]) || 0);
      if (n > most) most = n;
    });
    return most;
  }
  function largestArtwork(meta) {
    var src = "", best = -1;
    safe(function () {
      Array.prototype.forEach.call(meta.artwork || [], function (a) {
        if (!a || !a.src) return;
        var n = pixels(a.sizes);
        if (best < 0 || n > best) { src = String(a.src); best = n; }
      });
    });
    return src;
  }
  function sessionMeta() {
    return safe(function () {
      var meta = navigator.mediaSession && navigator.mediaSession.metadata;
      if (!meta || !meta.title) return null;
      return { title: String(meta.title), artist: String(meta.artist || meta.album || ""), artwork: largestArtwork(meta) };
    }, null);
  }

  function localState() {
    var el = pick();
    if (!el || !hasSource(el)) return null;
    var meta = sessionMeta();
    var d = el.duration;
    return {
      has: true,
      title: meta ? meta.title : String(document.title || ""),
      artist: meta ? meta.artist : "",
      artwork: meta ? meta.artwork : "",
      fromSession: !!meta,
      playing: isPlaying(el),
      muted: isMuted(el),
      hasVideo: el.tagName === "VIDEO" && (el.videoWidth > 0 || area(el) > 0),
      live: d === Infinity,
      position: isFinite(el.currentTime) ? el.currentTime : null,
      duration: isFinite(d) ? d : null,
      score: score(el),
    };
  }

  function frameWindows() {
    var out = [];
    Array.prototype.forEach.call(document.querySelectorAll("iframe, frame"), function (f) {
      var w = safe(function () { return f.contentWindow; }, null);
      if (w) out.push(w);
    });
    return out;
  }

  function combined() {
    var best = safe(localState, null);
    var bestScore = best ? best.score : -1;
    var via = null;
    var frames = frameWindows();
    children.forEach(function (state, win) {
      if (frames.indexOf(win) < 0) { children.delete(win); return; }
      if (state && state.has && state.score > bestScore) { best = state; bestScore = state.score; via = win; }
    });
    activeVia = via;
    if (via && best && !best.fromSession) {
      var copy = Object.assign({}, best);
      var meta = sessionMeta();
      if (meta) {
        copy.title = meta.title;
        copy.artist = meta.artist;
        copy.artwork = meta.artwork || best.artwork;
        copy.fromSession = true;
      } else if (document.title) {
        copy.title = String(document.title);
      }
      best = copy;
    }
    return best;
  }

  // ---- Refresh and sending ------------------------------------------------------------------------

  function soon(force) {
    if (force) pendingForce = true;
    if (timer) return;
    timer = setTimeout(function () {
      timer = 0;
      var f = pendingForce;
      pendingForce = false;
      safe(function () { flush(f); });
    }, DEBOUNCE_MS);
  }

  function flush(force) {
    var state = combined();
    var key = stringify(state ? [state.has, state.title, state.artist, state.artwork, state.playing, state.muted,
      state.duration, state.live, state.hasVideo] : 0);
    if (miniOn) applyMini();
    if (state && state.playing && activeVia === null) {
      if (!periodic) periodic = setInterval(function () { soon(true); }, PERIODIC_MS);
    } else if (periodic) {
      clearInterval(periodic);
      periodic = 0;
    }
    if (!force && key === lastKey) return;
    lastKey = key;
    send(state);
  }

  function reportOf(state) {
    if (!state) return { has: false };
    return { has: true, title: state.title, artist: state.artist, artwork: state.artwork, playing: state.playing,
      muted: state.muted, position: state.position, duration: state.duration, live: state.live, hasVideo: state.hasVideo };
  }

  function send(state) {
    if (TOP) {
      safe(function () {
        dispatch.call(window, new CustomEv(REPORT_EVENT, { detail: stringify(reportOf(state)) }));
      });
      return;
    }
    safe(function () { post.call(window.parent, { __orvaneMedia: 1, kind: "report", state: state || { has: false } }, "*"); });
  }

  // ---- Controls -----------------------------------------------------------------------------------

  function callHandler(name, extra) {
    var h = handlers.get(name);
    if (typeof h !== "function") return false;
    try {
      h(Object.assign({ action: name }, extra || {}));
      return true;
    } catch (e) {
      return false;
    }
  }
  function play(el) {
    try {
      var p = el.play();
      if (p && p.catch) p.catch(function () {});
    } catch (e) { /* the page refused */ }
  }
  function seekTo(el, t) {
    if (typeof t !== "number" || !isFinite(t)) return;
    if (t < 0) t = 0;
    if (isFinite(el.duration)) t = Math.min(t, el.duration);
    safe(function () { el.currentTime = t; });
  }

  function act(cmd, arg) {
    combined();
    if (cmd === "mini") {
      setMini(!!arg);
      if (activeVia) safe(function () { post.call(activeVia, { __orvaneMedia: 1, kind: "cmd", cmd: "mini", arg: !!arg }, "*"); });
      return;
    }
    if (cmd === "next" && callHandler("nexttrack")) return;
    if (cmd === "prev" && callHandler("previoustrack")) return;
    if (activeVia && frameWindows().indexOf(activeVia) >= 0) {
      try {
        post.call(activeVia, { __orvaneMedia: 1, kind: "cmd", cmd: cmd, arg: arg }, "*");
        return;
      } catch (e) { /* handle it here */ }
    }
    var el = pick();
    if (!el) return;
    switch (cmd) {
      case "toggle":
        if (el.paused || el.ended) play(el); else safe(function () { el.pause(); });
        break;
      case "play": play(el); break;
      case "pause": safe(function () { el.pause(); }); break;
      case "prev": seekTo(el, el.currentTime - SEEK_STEP); break;
      case "seek":
        if (!callHandler("seekto", { seekTime: arg, fastSeek: false })) seekTo(el, arg);
        break;
      case "seekBy":
        if (typeof arg === "number" && isFinite(arg)) seekTo(el, el.currentTime + arg);
        break;
      default: break;
    }
    soon(false);
  }

  // ---- Mini mode ----------------------------------------------------------------------------------

  function currentTarget() {
    if (activeVia) {
      var frame = null;
      Array.prototype.forEach.call(document.querySelectorAll("iframe, frame"), function (f) {
        if (safe(function () { return f.contentWindow; }, null) === activeVia) frame = f;
      });
      return frame;
    }
    var el = pick();
    return el && el.tagName === "VIDEO" ? el : null;
  }
  function setProp(el, prop, value) {
    miniSaved.push([el, prop, el.style.getPropertyValue(prop), el.style.getPropertyPriority(prop)]);
    el.style.setProperty(prop, value, "important");
  }
  function clearMini() {
    if (miniObserver) { miniObserver.disconnect(); miniObserver = null; }
    for (var i = miniSaved.length - 1; i >= 0; i--) {
      var s = miniSaved[i];
      safe(function () {
        if (s[2]) s[0].style.setProperty(s[1], s[2], s[3]);
        else s[0].style.removeProperty(s[1]);
      });
    }
    miniSaved = [];
    if (miniTarget) safe(function () { miniTarget.removeAttribute("data-orvane-mini-target"); });
    miniTarget = null;
    safe(function () { document.documentElement.removeAttribute("data-orvane-mini"); });
  }
  function applyMini() {
    if (applying) return;
    var target = currentTarget();
    if (target && target === miniTarget && target.isConnected) return;
    applying = true;
    try {
      clearMini();
      if (!miniStyle) {
        miniStyle = document.createElement("style");
        miniStyle.setAttribute("data-orvane-mini-style", "");
        miniStyle.textContent = HIDE_REST_CSS;
      }
      if (!miniStyle.isConnected) (document.head || document.documentElement).appendChild(miniStyle);
      document.documentElement.setAttribute("data-orvane-mini", "");
      if (!target) return;
      miniTarget = target;
      target.setAttribute("data-orvane-mini-target", "");
      var node = target;
      for (;;) {
        var up = node.parentElement || (node.parentNode && node.parentNode.host) || null;
        if (!up) break;
        CHAIN_PROPS.forEach(function (p) { setProp(up, p[0], p[1]); });
        node = up;
      }
      TARGET_PROPS.forEach(function (p) { setProp(target, p[0], p[1]); });
      // The engine reads some values back in another form ("#000" as rgb), so a change is judged
      // against what it read back once they were set, or the observer would feed itself forever.
      var settled = TARGET_PROPS.map(function (p) { return target.style.getPropertyValue(p[0]); });
      if (window.MutationObserver) {
        miniObserver = new MutationObserver(function () {
          if (applying) return;
          applying = true;
          try {
            TARGET_PROPS.forEach(function (p, i) {
              if (target.style.getPropertyValue(p[0]) !== settled[i] || target.style.getPropertyPriority(p[0]) !== "important") {
                target.style.setProperty(p[0], p[1], "important");
              }
            });
          } finally {
            applying = false;
          }
        });
        miniObserver.observe(target, { attributes: true, attributeFilter: ["style"] });
      }
    } catch (e) {
      /* the page keeps its look */
    } finally {
      applying = false;
    }
  }
  function setMini(on) {
    miniOn = on;
    if (on) {
      applyMini();
    } else {
      safe(clearMini);
      if (miniStyle && miniStyle.isConnected) safe(function () { miniStyle.remove(); });
    }
  }

  // ---- Installation -------------------------------------------------------------------------------

  safe(function () {
    var proto = window.MediaSession && window.MediaSession.prototype;
    if (!proto || typeof proto.setActionHandler !== "function") return;
    var original = proto.setActionHandler;
    Object.defineProperty(proto, "setActionHandler", {
      configurable: true,
      writable: true,
      value: function setActionHandler(action, handler) {
        safe(function () { handlers.set(String(action), typeof handler === "function" ? handler : null); });
        return original.apply(this, arguments);
      },
    });
  });
  function watch(el) {
    if (known.has(el)) return;
    known.add(el);
    EVENTS.forEach(function (name) { el.addEventListener(name, function () { soon(false); }, true); });
  }
  safe(function () {
    var proto = window.HTMLMediaElement && window.HTMLMediaElement.prototype;
    if (!proto) return;
    var original = proto.play;
    Object.defineProperty(proto, "play", {
      configurable: true,
      writable: true,
      value: function play() {
        var self = this;
        safe(function () { watch(self); soon(false); });
        return original.apply(this, arguments);
      },
    });
  });
  EVENTS.forEach(function (name) { document.addEventListener(name, function () { soon(false); }, true); });
  window.addEventListener("message", function (e) {
    var d = e.data;
    if (!d || typeof d !== "object" || d.__orvaneMedia !== 1) return;
    if (d.kind === "report") {
      if (frameWindows().indexOf(e.source) < 0) return;
      children.set(e.source, d.state && typeof d.state === "object" ? d.state : { has: false });
      soon(true);
    } else if (d.kind === "cmd") {
      if (TOP || e.source !== window.parent) return;
      safe(function () { act(String(d.cmd), d.arg); });
    }
  });
  if (!TOP) {
    window.addEventListener("pagehide", function () {
      safe(function () { post.call(window.parent, { __orvaneMedia: 1, kind: "report", state: { has: false } }, "*"); });
    });
  }
  safe(function () {
    var api = Object.freeze({
      toggle: function () { act("toggle"); },
      play: function () { act("play"); },
      pause: function () { act("pause"); },
      next: function () { act("next"); },
      prev: function () { act("prev"); },
      seek: function (seconds) { act("seek", Number(seconds)); },
      seekBy: function (delta) { act("seekBy", Number(delta)); },
      mini: function (on) { act("mini", !!on); },
      debug: function () {
        return { state: combined(), via: activeVia ? "child-frame" : "self", mini: miniOn, frames: children.size };
      },
    });
    Object.defineProperty(window, "__orvaneMedia", { value: api, enumerable: false, configurable: false, writable: false });
  });
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", function () { soon(false); });
  else soon(false);
})();
