// A page's own navigations to addresses that never pass request
// interception (about:, data:) would commit before the layer could ask
// on_before_browse. This small script, run in every top document before the
// page's own scripts, holds back link clicks to such addresses and reports
// them through a binding of its own; the layer asks the browser and carries
// the navigation out itself when it is allowed. Navigations to schemes the
// browser does not load are cancelled here, in every document of a page and
// its frames, and reported as refused.
#pragma once

#include <string>

namespace kelvarin::cef {

inline constexpr const char* kNavigateBinding = "__kelvarinNavigate";

inline std::string navigation_guard_script() {
  return R"JS((() => {
  const send = window.__kelvarinNavigate;
  if (typeof send !== 'function') return;
  try { delete window.__kelvarinNavigate; } catch (e) {}
  // A document's own navigation to a scheme the browser does not load
  // (mailto:, kelvarin:, anything unknown), in the top document or in a
  // frame, never starts: Chromium would hand it to its external-protocol
  // handling. (A frame's first address, which no navigate event announces,
  // is refused by Chromium's address rules; every redirect by the layer.)
  const loaded = new Set(['http:', 'https:', 'data:', 'blob:', 'about:', 'javascript:', 'file:', 'filesystem:',
                          'chrome-extension:']);
  if (window.navigation) {
    window.navigation.addEventListener('navigate', (e) => {
      let url;
      try { url = new URL(e.destination.url); } catch (err) { return; }
      if (loaded.has(url.protocol) || !e.cancelable) return;
      e.preventDefault();
      try { send(JSON.stringify({ url: url.href, refused: true })); } catch (err) {}
    });
  }
  if (window !== top) return;
  // Bubble phase on the window: a page that cancelled the click itself
  // has already said no.
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.ctrlKey || e.shiftKey || e.metaKey || e.altKey) return;
    const a = e.target instanceof Element ? e.target.closest('a[href], area[href]') : null;
    if (!a || a.hasAttribute('download')) return;
    const target = (a.getAttribute('target') || '').trim().toLowerCase();
    if (target && target !== '_self' && target !== '_top' && target !== '_parent') return;
    let url;
    try { url = new URL(a.href, document.baseURI); } catch (err) { return; }
    if (url.protocol !== 'about:' && url.protocol !== 'data:') return;
    e.preventDefault();
    const gesture = navigator.userActivation ? navigator.userActivation.isActive : e.isTrusted;
    try { send(JSON.stringify({ url: url.href, gesture })); } catch (err) {}
  });
})();)JS";
}

}  // namespace kelvarin::cef
