// The small scripts every page document gets before its own scripts. The
// reporting script runs in an isolated world of ours, where nothing the
// page does can change what it sends: it reports what the DevTools protocol
// does not (context menus, favicon links, what lies under the pointer,
// copies, full screen, drop-down lists, titles) through a binding only that
// world has. The asking script must run in the page's own world, where the
// page's calls are: it holds permission requests and the page's own
// clipboard writes for the browser. It captures the built-ins it uses
// before any page script runs, and the browser trusts nothing in what it
// sends beyond the kind of request: origins and frames come from the
// protocol's facts of the world that sent it, and a clipboard write needs
// the user's own input.
#pragma once

#include <string>

namespace kelvarin::cef {

// Builds JavaScript source as strings; nothing here runs it. The two document scripts each take a
// native binding function off their window, keep it in a closure and then send JSON objects
// through it, told apart by a `kind` field, so each binding has to exist before its script starts.
// Reports go one way, while permission requests also wait for an answer that comes back through a
// function the page-world script defines. The two worlds share the DOM but not their variables, so
// showPicker crosses from one to the other as a DOM event. The third source is built per call
// around a given text.
inline constexpr const char* kLayerWorld = "kelvarin-layer";     // the isolated world's name
// The scripts are plain literals that spell these names out again, so this constant and
// `window.__kelvarinLayer` in the reporting script have to change together; on a mismatch the
// script finds no function and returns at once, without an error. The binding gets one argument, a
// JSON string. The script deletes the property after keeping the function, so a second run in the
// same world normally ends at the same early return and does not install every listener twice.
inline constexpr const char* kLayerBinding = "__kelvarinLayer";  // in that world only
// Must match `window.__kelvarinAsk` in the asking script. Three kinds of message come through it:
// `permission` with a type and an id, `clipboard` with a text, and `open` with url, name and
// features. A permission message also has audio, video, ptz, sysex or requested when the wrapped
// call supplies them; a getUserMedia call with video set to an object holding `zoom` sends video
// true and ptz true. A send that throws is swallowed, so the page sees no error from it.
inline constexpr const char* kAskBinding = "__kelvarinAsk";      // in the page's world
// Has to be called in the page's world with the id from a `permission` message and the verdict.
// Ids start at 1 in each document and count up, so an id means nothing without its document. The
// entry is deleted before its promise is resolved, so a second reply, or one for an unknown id,
// does nothing. Each request needs a reply, a refusal included, or the page's call stays pending.
// defineProperty leaves the property neither writable nor configurable, so page script cannot
// assign over it or delete it.
inline constexpr const char* kReplyFunction = "__kelvarinLayerReply";

// Listens on window in the capture phase, reads the facts at once, and lets a zero timeout decide
// whether the page cancelled the menu. Frame coordinates are moved into the top viewport: a point
// at 10 in a frame whose box starts at 100 with a 2 pixel border and no padding becomes 112. When
// `whole` is false, the offset covers just the parents that could be read. Hover is sent when
// cursor, tip or link changes. For a copy, the bubble listener and the timeout race; the first
// clears `copying`, so one event gives one report at most, even if the page stops propagation.
inline std::string page_shim_script() {
  // Drop-down rows leave out hidden options, so a row number is not an option index; choose()
  // compares and assigns `option.index`. It takes the select and row before close(), which empties
  // both, and fires input and change itself because setting selectedIndex from script fires
  // neither. Sizing example: 30 rows at a 13.33px font give 19px rows, and the 20-row cap wants
  // 382px; with 200px below and 300px above, the list opens upwards, 300px high. Pressing on the
  // select whose list is open closes it. Icon lists and titles are sent again only when they
  // differ from the last sent.
  return R"JS((() => {
  const send = window.__kelvarinLayer;
  if (typeof send !== 'function') return;
  try { delete window.__kelvarinLayer; } catch (e) {}
  const report = (o) => { try { send(JSON.stringify(o)); } catch (e) {} };
  const isTop = window === top;
  const inner = (e) => { const p = e.composedPath ? e.composedPath() : []; const t = p.length ? p[0] : e.target;
    return t instanceof Element ? t : (t && t.parentElement) || null; };

  // Where this frame's viewport lies in the top one, as far as same-origin
  // parents let us see; `whole` is false when a foreign parent hides it.
  const frameOffset = () => {
    let x = 0, y = 0, w = window;
    try {
      while (w !== w.top) {
        const fe = w.frameElement;
        if (!fe) return { x, y, whole: false };
        const r = fe.getBoundingClientRect(), cs = w.parent.getComputedStyle(fe);
        x += r.left + fe.clientLeft + (parseFloat(cs.paddingLeft) || 0);
        y += r.top + fe.clientTop + (parseFloat(cs.paddingTop) || 0);
        w = w.parent;
      }
    } catch (e) { return { x, y, whole: false }; }
    return { x, y, whole: true };
  };
  const textInput = (t) => t instanceof HTMLTextAreaElement || (t instanceof HTMLInputElement &&
    !['button', 'checkbox', 'radio', 'submit', 'reset', 'file', 'image', 'color', 'range', 'hidden'].includes(t.type));
  const editableNode = (t) => !!t && (t.isContentEditable || (textInput(t) && !t.readOnly && !t.disabled));
  const selectedText = () => {
    const a = document.activeElement;
    if (textInput(a) && a.type !== 'password') {
      try { return a.value.substring(a.selectionStart, a.selectionEnd); } catch (e) { return ''; }
    }
    return String(getSelection() || '');
  };
  const linkOf = (t) => {
    const a = t && t.closest && t.closest('a[href], area[href]');
    if (!a) return '';
    try { return new URL(a.getAttribute('href'), document.baseURI).href; } catch (e) { return ''; }
  };

  // Context menu: the facts of the point, reported once the page had its say.
  window.addEventListener('contextmenu', (e) => {
    if (!e.isTrusted) return;
    const t = inner(e);
    let media = '', source = '';
    if (t instanceof HTMLImageElement) { media = 'image'; source = t.currentSrc || t.src; }
    else if (t instanceof HTMLVideoElement) { media = 'video'; source = t.currentSrc || t.src; }
    else if (t instanceof HTMLAudioElement) { media = 'audio'; source = t.currentSrc || t.src; }
    else if (t instanceof HTMLCanvasElement) { media = 'canvas'; }
    const off = frameOffset();
    const facts = { kind: 'menu', x: e.clientX + off.x, y: e.clientY + off.y, whole: off.whole, top: isTop,
                    link: linkOf(t), source, media, editable: editableNode(t), frame: location.href,
                    selection: selectedText() };
    setTimeout(() => { if (!e.defaultPrevented) report(facts); }, 0);
  }, true);

  // Pointer: cursor, tooltip and link address of what lies under it. A frame
  // whose pointer sits over a child frame leaves the reporting to the child.
  let hover = { cursor: '', tip: '', status: '' }, hoverQueued = null;
  const cursorAt = (el, x, y) => {
    let c = getComputedStyle(el).cursor || 'auto';
    if (c.startsWith('url(')) c = c.includes(',') ? c.slice(c.lastIndexOf(',') + 1).trim() : 'auto';
    if (c !== 'auto') return c;
    if (editableNode(el)) return 'text';
    if (getComputedStyle(el).userSelect === 'none') return 'default';
    const r = document.caretRangeFromPoint ? document.caretRangeFromPoint(x, y) : null;
    if (r && r.startContainer.nodeType === 3 && el.contains(r.startContainer)) {
      const all = document.createRange();
      all.selectNodeContents(r.startContainer);
      for (const b of all.getClientRects())
        if (x >= b.left && x <= b.right && y >= b.top && y <= b.bottom) return 'text';
    }
    return 'default';
  };
  const tipOf = (el) => {
    for (let n = el; n; n = n.parentElement || (n.getRootNode && n.getRootNode().host) || null)
      if (n.hasAttribute && n.hasAttribute('title')) return n.getAttribute('title');
    return '';
  };
  const pointed = (e) => {
    if (!e.isTrusted) return;
    const el = inner(e);
    if (!el || el instanceof HTMLIFrameElement || el instanceof HTMLFrameElement) return;
    hoverQueued = [el, e.clientX, e.clientY];
  };
  const flushHover = () => {
    if (!hoverQueued) return;
    const [el, x, y] = hoverQueued;
    hoverQueued = null;
    let now;
    try { now = { cursor: cursorAt(el, x, y), tip: tipOf(el), status: linkOf(el) }; } catch (e) { return; }
    if (now.cursor === hover.cursor && now.tip === hover.tip && now.status === hover.status) return;
    hover = now;
    report(Object.assign({ kind: 'hover' }, now));
  };
  window.addEventListener('mousemove', (e) => { pointed(e); flushHover(); }, true);
  window.addEventListener('mouseover', (e) => { pointed(e); flushHover(); }, true);
  // The pointer left this document (for another frame, or the view).
  window.addEventListener('mouseout', (e) => {
    if (!e.isTrusted || e.relatedTarget) return;
    if (!hover.tip && !hover.status) return;
    hover = { cursor: hover.cursor, tip: '', status: '' };
    report(Object.assign({ kind: 'hover' }, hover));
  });

  if (isTop) {
    document.addEventListener('fullscreenchange', () => report({ kind: 'fullscreen', on: !!document.fullscreenElement }));
  }

  // Copies: what the page's copy or cut put on the clipboard goes on to the
  // system clipboard; a page that cancels the event gives its own data.
  let copying = null;
  const copied = (e, data) => {
    if (!copying || copying.e !== e) return;
    const c = copying;
    copying = null;
    const text = e.defaultPrevented ? data : c.sel;
    if (text) report({ kind: 'clipboard', text });
  };
  for (const type of ['copy', 'cut']) {
    window.addEventListener(type, (e) => {
      if (!e.isTrusted) return;
      copying = { e, sel: selectedText() };
      setTimeout(() => copied(e, ''), 0);
    }, true);
    window.addEventListener(type, (e) => copied(e, e.clipboardData ? e.clipboardData.getData('text/plain') : ''));
  }

  // Drop-down lists: headless Chromium opens them in a widget no frame
  // shows, so a list drawn in the page stands in for it.
  (() => {
    let host = null, list = null, sel = null, rows = [], active = -1;
    const usable = (s) => s instanceof HTMLSelectElement && !s.multiple && s.size <= 1 && !s.disabled;
    const paint = () => rows.forEach((r, i) => {
      r.el.style.background = i === active ? '#1a73e8' : 'transparent';
      r.el.style.color = i === active ? '#fff' : r.option.disabled ? '#999' : '#000';
    });
    const close = () => {
      if (!host) return;
      try { host.hidePopover(); } catch (e) {}
      host.remove();
      host = list = sel = null;
      rows = [];
      report({ kind: 'popup', show: false });
    };
    const choose = (i) => {
      const s = sel, r = rows[i];
      close();
      if (!s || !r || r.option.disabled) return;
      s.focus();
      if (s.selectedIndex === r.option.index) return;
      s.selectedIndex = r.option.index;
      s.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
      s.dispatchEvent(new Event('change', { bubbles: true }));
    };
    const move = (i) => {
      if (!rows.length) return;
      i = Math.max(0, Math.min(rows.length - 1, i));
      active = i;
      paint();
      rows[i].el.scrollIntoView({ block: 'nearest' });
    };
    const open = (s) => {
      close();
      if (!usable(s) || !s.options.length) return;
      sel = s;
      const r = s.getBoundingClientRect(), cs = getComputedStyle(s);
      host = document.createElement('div');
      host.setAttribute('popover', 'manual');
      const shadow = host.attachShadow({ mode: 'closed' });
      list = document.createElement('div');
      list.style.cssText = 'box-sizing:border-box;overflow-y:auto;background:#fff;border:1px solid #767676;' +
        'box-shadow:0 2px 6px #0004;font-family:' + cs.fontFamily + ';font-size:' + cs.fontSize + ';cursor:default;';
      shadow.appendChild(list);
      for (const o of s.options) {
        if (o.hidden) continue;
        const g = o.parentElement instanceof HTMLOptGroupElement ? o.parentElement : null;
        if (g && (!rows.length || rows[rows.length - 1].group !== g)) {
          const label = document.createElement('div');
          label.textContent = g.label;
          label.style.cssText = 'padding:2px 6px;font-weight:bold;color:#000;white-space:pre;';
          list.appendChild(label);
        }
        const el = document.createElement('div');
        el.textContent = o.label || o.text || '\u00a0';
        el.style.cssText = 'padding:2px 6px' + (g ? ' 2px 18px' : '') + ';white-space:pre;';
        const i = rows.length;
        el.addEventListener('mousemove', () => { if (active !== i && !o.disabled) { active = i; paint(); } });
        el.addEventListener('mouseup', () => choose(i));
        rows.push({ el, option: o, group: g });
        list.appendChild(el);
      }
      active = Math.max(0, rows.findIndex((x) => x.option.index === s.selectedIndex));
      const rowH = Math.max(16, rows.length ? Math.ceil(parseFloat(cs.fontSize) * 1.4) : 16);
      const below = innerHeight - r.bottom, above = r.top;
      const want = Math.min(rows.length, 20) * rowH + 2;
      const up = below < want && above > below;
      const h = Math.max(rowH, Math.min(want, up ? above : below));
      const w = Math.max(r.width, 40);
      const x = Math.max(0, Math.min(r.left, innerWidth - w)), y = up ? r.top - h : r.bottom;
      host.style.cssText = 'all:initial!important;position:fixed!important;margin:0!important;padding:0!important;' +
        'border:0!important;overflow:visible!important;background:transparent!important;inset:auto!important;' +
        'left:' + x + 'px!important;top:' + y + 'px!important;width:' + w + 'px!important;height:' + h + 'px!important;';
      list.style.width = w + 'px';
      list.style.height = h + 'px';
      (document.documentElement || document).appendChild(host);
      try { host.showPopover(); } catch (e) {}
      paint();
      if (rows[active]) rows[active].el.scrollIntoView({ block: 'nearest' });
      const off = frameOffset();
      report({ kind: 'popup', show: true, x: x + off.x, y: y + off.y, w, h, whole: off.whole, top: isTop });
    };
    window.addEventListener('mousedown', (e) => {
      if (!e.isTrusted) return;
      const t = inner(e);
      if (host && e.composedPath().includes(host)) { e.preventDefault(); return; }
      const s = t && t.closest ? t.closest('select') : null;
      if (e.button !== 0 || !usable(s)) { close(); return; }
      e.preventDefault();
      const again = sel === s;
      close();
      s.focus();
      if (!again) open(s);
    }, true);
    window.addEventListener('keydown', (e) => {
      if (!e.isTrusted) return;
      if (!host) {
        const s = document.activeElement;
        if (usable(s) && (e.key === ' ' || e.key === 'F4' || (e.altKey && (e.key === 'ArrowDown' || e.key === 'ArrowUp')))) {
          e.preventDefault();
          e.stopImmediatePropagation();
          open(s);
        }
        return;
      }
      const keys = { ArrowDown: 1, ArrowUp: -1, PageDown: 10, PageUp: -10 };
      if (e.key in keys) move(active + keys[e.key]);
      else if (e.key === 'Home') move(0);
      else if (e.key === 'End') move(rows.length - 1);
      else if (e.key === 'Enter' || e.key === ' ') choose(active);
      else if (e.key === 'Escape' || e.key === 'Tab') close();
      else if (e.key.length === 1) {
        const k = e.key.toLowerCase();
        for (let n = 1; n <= rows.length; n++) {
          const i = (active + n) % rows.length;
          if ((rows[i].option.label || rows[i].option.text).toLowerCase().startsWith(k)) { move(i); break; }
        }
      } else return;
      e.preventDefault();
      e.stopImmediatePropagation();
    }, true);
    window.addEventListener('resize', close);
    window.addEventListener('blur', close);
    window.addEventListener('scroll', (e) => { if (host && !e.composedPath().includes(host)) close(); }, true);
    // The page's showPicker() (main world) asks for the list by an event.
    window.addEventListener('__kelvarin-show-picker', (e) => { if (usable(e.target)) open(e.target); }, true);
  })();

  if (isTop) {
    let last = null;
    const icons = () => {
      const urls = [];
      for (const l of document.querySelectorAll('link[rel]')) {
        if (l.relList.contains('icon') && l.href) urls.push(String(l.href));
      }
      if (!urls.length && /^https?:$/.test(location.protocol)) urls.push(location.origin + '/favicon.ico');
      const text = JSON.stringify(urls);
      if (text === last) return;
      last = text;
      report({ kind: 'icons', urls });
    };
    let lastTitle = '';
    const title = () => {
      const t = document.title;
      if (!t || t === lastTitle) return;
      lastTitle = t;
      report({ kind: 'title', title: t });
    };
    document.addEventListener('DOMContentLoaded', () => {
      icons();
      title();
      const head = document.head || document.documentElement;
      if (head) new MutationObserver(() => { icons(); title(); })
        .observe(head, { childList: true, subtree: true, attributes: true, characterData: true });
    });
  }
})();)JS";
}

// Most calls go through wrap(): the replacement sends a request, waits for the reply, then runs
// the original with the page's own `this` and arguments. It does so after a refusal too, so the
// outcome the page sees is Chromium's own. With `onlyIfGranted`, as for getDisplayMedia, a refusal
// rejects with NotAllowedError and the original never runs; immersive XR sessions do the same in
// their own wrapper, and other XR modes pass straight through. A function that does not exist is
// skipped, so feature tests in the page still find it absent. Later code should use the captured
// built-ins, since the page may have replaced the globals by then.
inline std::string page_ask_script() {
  // watchPosition must return an id at once, before the reply, so the page gets a number of ours:
  // it holds 1, and if Chromium later returns 7, clearWatch(1) clears 7. Clearing before the reply
  // removes the entry, and the watch is never started. Clipboard text is reported after Chromium's
  // own write succeeds; write() sends the first item that yields text/plain. In window.open, a
  // `mailto:` address is reported and returns null, while one that does not parse goes on to the
  // original. Calls without user activation are counted for the document's whole life: ten pass,
  // the eleventh returns null.
  return R"JS((() => {
  const send = window.__kelvarinAsk;
  if (typeof send !== 'function') return;
  try { delete window.__kelvarinAsk; } catch (e) {}
  // Captured now, before the page's own scripts can replace them.
  const stringify = JSON.stringify, apply = Reflect.apply, defineProperty = Object.defineProperty;
  const P = Promise, reject = Promise.reject.bind(Promise), DOMEx = DOMException;
  const then = Promise.prototype.then, String_ = String, includes = Array.prototype.includes;
  const report = (o) => { try { apply(send, window, [apply(stringify, JSON, [o])]); } catch (e) {} };
  // Permission requests wait for the browser's answer, which it applies to
  // Chromium before the page's call goes on.
  let next = 1;
  const waiting = Object.create(null);
  defineProperty(window, '__kelvarinLayerReply', {
    value: (id, ok) => { const f = waiting[id]; if (f) { delete waiting[id]; f(!!ok); } },
    enumerable: false });
  const ask = (type, extra) => new P((resolve) => {
    const id = next++;
    waiting[id] = resolve;
    const o = { kind: 'permission', type, id };
    if (extra) for (const k of ['audio', 'video', 'ptz', 'sysex', 'requested']) if (k in extra) o[k] = extra[k];
    report(o);
  });
  const after = (p, f, r) => apply(then, p, [f, r]);
  const wrap = (obj, name, type, extra, onlyIfGranted) => {
    if (!obj || typeof obj[name] !== 'function') return;
    const f = obj[name];
    obj[name] = function (...a) {
      return after(ask(type, extra ? extra(...a) : null), (ok) => {
        if (onlyIfGranted && !ok) return reject(new DOMEx('Permission denied', 'NotAllowedError'));
        return apply(f, this, a);
      });
    };
  };
  const geo = navigator.geolocation;
  if (geo) {
    const get = geo.getCurrentPosition.bind(geo), watch = geo.watchPosition.bind(geo), clear = geo.clearWatch.bind(geo);
    const ids = new Map();
    let nextWatch = 1;
    geo.getCurrentPosition = function (...a) { after(ask('geolocation'), () => get(...a)); };
    geo.watchPosition = function (...a) {
      const mine = nextWatch++;
      ids.set(mine, null);
      after(ask('geolocation'), () => { if (ids.has(mine)) ids.set(mine, watch(...a)); });
      return mine;
    };
    geo.clearWatch = function (mine) { const real = ids.get(mine); ids.delete(mine); if (real != null) clear(real); };
  }
  if (window.Notification) wrap(Notification, 'requestPermission', 'notifications');
  if (window.PushManager) wrap(PushManager.prototype, 'subscribe', 'notifications');
  const md = navigator.mediaDevices;
  if (md) {
    wrap(md, 'getUserMedia', 'media', (c) => {
      const v = c && c.video;
      const ptz = !!(v && typeof v === 'object' && ('pan' in v || 'tilt' in v || 'zoom' in v));
      return { audio: !!(c && c.audio), video: !!v, ptz };
    });
    // Chromium would wait on a picker no one sees: a refusal is the page script's to give.
    wrap(md, 'getDisplayMedia', 'display', (c) => ({ audio: !!(c && c.audio), video: true }), true);
  }
  const cb = navigator.clipboard;
  if (cb) {
    wrap(cb, 'read', 'clipboard-read');
    wrap(cb, 'readText', 'clipboard-read');
    // What the page writes itself reaches the system clipboard too (the
    // browser takes it only after the user's own input).
    if (cb.writeText) {
      const w = cb.writeText;
      cb.writeText = function (t) {
        return after(apply(w, this, [t]), (r) => { report({ kind: 'clipboard', text: String_(t) }); return r; });
      };
    }
    if (cb.write) {
      const w = cb.write;
      cb.write = function (items) {
        return after(apply(w, this, [items]), async (r) => {
          for (const it of items || []) {
            try {
              if (apply(includes, it.types, ['text/plain'])) {
                report({ kind: 'clipboard', text: String_(await (await it.getType('text/plain')).text()) });
                break;
              }
            } catch (e) {}
          }
          return r;
        });
      };
    }
  }
  wrap(navigator, 'requestMIDIAccess', 'midi', (o) => ({ sysex: !!(o && o.sysex) }));
  if (window.IdleDetector) wrap(IdleDetector, 'requestPermission', 'idle-detection');
  wrap(window, 'queryLocalFonts', 'local-fonts');
  wrap(window, 'getScreenDetails', 'window-management');
  wrap(Document.prototype, 'requestStorageAccess', 'storage-access');
  wrap(Document.prototype, 'requestStorageAccessFor', 'top-level-storage-access', (o) => ({ requested: String_(o || '') }));
  if (navigator.keyboard) wrap(navigator.keyboard, 'lock', 'keyboard-lock');
  wrap(Element.prototype, 'requestPointerLock', 'pointer-lock');
  if (navigator.storage) wrap(navigator.storage, 'persist', 'persistent-storage');
  if (navigator.xr && navigator.xr.requestSession) {
    const f = navigator.xr.requestSession;
    navigator.xr.requestSession = function (mode, ...rest) {
      const type = mode === 'immersive-ar' ? 'ar' : mode === 'immersive-vr' ? 'vr' : '';
      if (!type) return apply(f, this, [mode, ...rest]);
      return after(ask(type), (ok) => ok ? apply(f, this, [mode, ...rest])
        : reject(new DOMEx('Permission denied', 'NotAllowedError')));
    };
  }
  wrap(Navigator.prototype, 'registerProtocolHandler', 'protocol-handler', null, true);
  if (window.CaptureController)
    for (const m of ['sendWheel', 'increaseZoomLevel', 'decreaseZoomLevel', 'resetZoomLevel'])
      wrap(CaptureController.prototype, m, 'captured-surface-control');
  // Windows: one for an address of a scheme the browser does not load is
  // never made (Chromium would hand the address to the system); the
  // browser hears of it as of any window it refuses. And a document that
  // keeps asking for windows without the user's action gets none made
  // after a few: each would cost its renderer a window until refused.
  const open = window.open;
  if (typeof open === 'function') {
    const URL_ = URL, baseURI = Object.getOwnPropertyDescriptor(Node.prototype, 'baseURI').get;
    // The schemes Chromium loads itself (the layer's handed_to_system).
    const loaded = ['http:', 'https:', 'data:', 'about:', 'blob:', 'file:', 'javascript:', 'filesystem:', 'ws:', 'wss:',
                    'chrome:', 'chrome-error:', 'chrome-extension:', 'chrome-untrusted:', 'devtools:', 'view-source:'];
    const activation = navigator.userActivation;
    const isActive = activation ? Object.getOwnPropertyDescriptor(UserActivation.prototype, 'isActive').get : null;
    let unasked = 0;
    defineProperty(window, 'open', { configurable: true, enumerable: true, writable: true, value: {
      open(...a) {
        let url = null;
        try {
          if (a.length && a[0] !== undefined && a[0] !== '') url = new URL_(String_(a[0]), apply(baseURI, document, []));
        } catch (e) {}
        if (url && !apply(includes, loaded, [url.protocol])) {
          report({ kind: 'open', url: url.href, name: String_(a.length > 1 && a[1] !== undefined ? a[1] : ''),
                   features: String_(a.length > 2 && a[2] !== undefined ? a[2] : '') });
          return null;
        }
        if (!(isActive && apply(isActive, activation, [])) && ++unasked > 10) return null;
        return apply(open, this, a);
      } }.open });
  }
  // Drop-down lists are the reporting world's: showPicker asks it by an event.
  if (window.HTMLSelectElement && HTMLSelectElement.prototype.showPicker) {
    const Ev = Event;
    HTMLSelectElement.prototype.showPicker = function () {
      this.dispatchEvent(new Ev('__kelvarin-show-picker', { bubbles: true, composed: true }));
    };
  }
})();)JS";
}

// Puts `text` (a JSON string literal) on Chromium's own clipboard through a
// copy of our own that no page listener after ours sees.
inline std::string clipboard_seed_script(const std::string& text_literal) {
  // The literal is pasted into the source as it stands, so it must arrive quoted and escaped; raw
  // text with a quote in it would break the script or run as code. execCommand fires the copy
  // event synchronously, and preventDefault makes Chromium take the data set here instead of the
  // selection. The reporting script's earlier capture listener still hears this event, but its
  // bubble listener is stopped and its timeout finds the event cancelled and passes an empty text,
  // so the seeded text is not reported back as a page copy. `finally` removes the listener even on
  // a throw; the expression yields execCommand's boolean.
  return "(() => { const h = (e) => { e.stopImmediatePropagation(); e.preventDefault();"
         " e.clipboardData.setData('text/plain', " +
         text_literal +
         "); }; addEventListener('copy', h, true);"
         " try { return document.execCommand('copy'); } finally { removeEventListener('copy', h, true); } })()";
}

}  // namespace kelvarin::cef
