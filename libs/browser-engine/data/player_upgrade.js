// Gives plain videos with native controls the browser's own look: rounded,
// on a dark stage, in the brand's accent colour. Runs once per document.
(function () {
  "use strict";
  if (window.__kelvarinPlyrLoaded) return;
  try { Object.defineProperty(window, "__kelvarinPlyrLoaded", { value: true }); } catch (e) { return; }
  var style = document.createElement("style");
  style.textContent =
    "video[data-kelvarin-plyr]{border-radius:14px;background:#0d0b17;accent-color:#7a35e6;" +
    "box-shadow:0 10px 34px rgba(13,11,23,.28);outline:none}" +
    "video[data-kelvarin-plyr]:focus-visible{box-shadow:0 0 0 3px #7a35e6aa}";
  (document.head || document.documentElement).appendChild(style);
  function upgrade() {
    var vs = document.querySelectorAll("video[controls]:not([data-kelvarin-plyr])");
    for (var i = 0; i < vs.length; i++) {
      vs[i].dataset.kelvarinPlyr = "";
      vs[i].setAttribute("controlsList", "nodownload");
    }
  }
  upgrade();
  new MutationObserver(upgrade).observe(document.documentElement, { childList: true, subtree: true });
})();
