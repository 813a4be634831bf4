// The small script every page document gets before its own scripts: it
// reports what the DevTools protocol does not (context menus, favicon links,
// permission requests) through one binding the page cannot reach.
#pragma once

#include <string>

namespace kelvarin::cef {

inline constexpr const char* kLayerBinding = "__kelvarinLayer";
inline constexpr const char* kReplyFunction = "__kelvarinLayerReply";

inline std::string page_shim_script() {
  return R"JS((() => {
  const send = window.__kelvarinLayer;
  if (typeof send !== 'function') return;
  try { delete window.__kelvarinLayer; } catch (e) {}
  const report = (o) => { try { send(JSON.stringify(o)); } catch (e) {} };

  window.addEventListener('contextmenu', (e) => {
    if (e.defaultPrevented) return;
    const t = e.target instanceof Element ? e.target : null;
    let link = '', media = '', source = '';
    for (let n = t; n; n = n.parentElement) {
      if ((n.tagName === 'A' || n.tagName === 'AREA') && n.href) { link = String(n.href); break; }
    }
    if (t instanceof HTMLImageElement) { media = 'image'; source = t.currentSrc || t.src; }
    else if (t instanceof HTMLVideoElement) { media = 'video'; source = t.currentSrc || t.src; }
    else if (t instanceof HTMLAudioElement) { media = 'audio'; source = t.currentSrc || t.src; }
    else if (t instanceof HTMLCanvasElement) { media = 'canvas'; }
    const editable = !!t && (t.isContentEditable ||
      ((t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement) && !t.readOnly && !t.disabled));
    report({ kind: 'menu', x: e.clientX, y: e.clientY, link, source, media, editable,
             page: window === top ? location.href : '', frame: location.href,
             selection: String(getSelection() || '') });
  });

  if (window === top) {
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

  let next = 1;
  const waiting = new Map();
  Object.defineProperty(window, '__kelvarinLayerReply', {
    value: (id) => { const f = waiting.get(id); if (f) { waiting.delete(id); f(); } },
    enumerable: false });
  const ask = async (type, name, extra) => {
    try {
      if (name) {
        const s = await navigator.permissions.query({ name });
        if (s.state !== 'prompt') return;
      }
    } catch (e) {}
    const id = next++;
    await new Promise((resolve) => {
      waiting.set(id, resolve);
      report(Object.assign({ kind: 'permission', type, id, origin: location.origin }, extra || {}));
    });
  };
  const geo = navigator.geolocation;
  if (geo) {
    const get = geo.getCurrentPosition.bind(geo), watch = geo.watchPosition.bind(geo), clear = geo.clearWatch.bind(geo);
    const ids = new Map();
    let nextWatch = 1;
    geo.getCurrentPosition = function (...a) { ask('geolocation', 'geolocation').then(() => get(...a)); };
    geo.watchPosition = function (...a) {
      const mine = nextWatch++;
      ask('geolocation', 'geolocation').then(() => { if (ids.has(mine)) ids.set(mine, watch(...a)); });
      ids.set(mine, null);
      return mine;
    };
    geo.clearWatch = function (mine) { const real = ids.get(mine); ids.delete(mine); if (real != null) clear(real); };
  }
  if (window.Notification && Notification.requestPermission) {
    const req = Notification.requestPermission.bind(Notification);
    Notification.requestPermission = function (...a) {
      return ask('notifications', 'notifications').then(() => req(...a));
    };
  }
  const md = navigator.mediaDevices;
  if (md && md.getUserMedia) {
    const gum = md.getUserMedia.bind(md);
    md.getUserMedia = function (c) {
      const audio = !!(c && c.audio), video = !!(c && c.video);
      return ask('media', '', { audio, video }).then(() => gum(c));
    };
  }
  const cb = navigator.clipboard;
  if (cb) {
    for (const m of ['read', 'readText']) {
      if (!cb[m]) continue;
      const f = cb[m].bind(cb);
      cb[m] = function (...a) { return ask('clipboard', 'clipboard-read').then(() => f(...a)); };
    }
  }
})();)JS";
}

}  // namespace kelvarin::cef
