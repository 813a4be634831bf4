// The page agent: runs once in the main frame of every finished http and
// https page and reports, through tagged console messages, what the browser
// cannot see from outside. __NONCE__ is replaced by the tab's nonce, ":"
// and the token of this document, so reports of a document being left
// never count for the next one.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__kelvarinPasswords")) return;
  try { Object.defineProperty(window, "__kelvarinPasswords", { value: true, writable: false }); } catch (e) { return; }

  // Captured before any later page script can replace them.
  var TAG = "__kelvarin_pw__" + "__NONCE__" + ":";
  var debug = console.debug.bind(console);
  var stringify = JSON.stringify;
  var setT = window.setTimeout.bind(window), clearT = window.clearTimeout.bind(window);
  var setI = window.setInterval.bind(window);
  var now = Date.now;
  var top = window.top === window;
  function send(kind, data) { try { debug(TAG + kind + stringify(data)); } catch (e) {} }

  function visible(el) { var r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0; }
  function passwordFields(root) {
    var all = (root || document).querySelectorAll("input[type=password]"), out = [];
    for (var i = 0; i < all.length; i++) if (visible(all[i])) out.push(all[i]);
    return out;
  }
  function cut(s, n) { s = String(s || ""); return s.length > n ? s.slice(0, n) : s; }

  // ---- passwords being submitted ----
  var USER_TYPES = { text: 1, email: 1, tel: 1, number: 1 };
  function userNameFor(root, field) {
    var inputs = [], all = root.querySelectorAll("input");
    for (var i = 0; i < all.length; i++) if (visible(all[i]) || all[i] === field) inputs.push(all[i]);
    for (var j = inputs.indexOf(field) - 1; j >= 0; j--) {
      var t = (inputs[j].getAttribute("type") || "text").toLowerCase();
      if (USER_TYPES[t] && inputs[j].value) return inputs[j].value;
    }
    return "";
  }
  function grab(root) {
    if (!root || !root.querySelectorAll) return false;
    var fields = passwordFields(root).filter(function (f) { return f.value; });
    if (!fields.length) return false;
    var field = fields[fields.length - 1];
    send("save", { u: userNameFor(root, field), p: field.value });
    return true;
  }
  function holdsPassword(el) { return el && el.querySelectorAll && passwordFields(el).length > 0; }
  document.addEventListener("submit", function (e) { grab(e.target); }, true);
  document.addEventListener("click", function (e) {
    var t = e.target;
    var button = t && t.closest ? t.closest("button, input[type=submit], [role=button]") : null;
    if (!button) return;
    var el = button.form || button.closest("form") || button.parentElement;
    for (var i = 0; i < 6 && el; i++, el = el.parentElement) {
      if (holdsPassword(el)) { grab(el); return; }
    }
  }, true);
  document.addEventListener("keydown", function (e) {
    var t = e.target;
    if (e.key === "Enter" && t && t.tagName === "INPUT" && (t.type || "").toLowerCase() === "password") {
      grab(t.form || document);
    }
  }, true);

  // ---- text selection ----
  var selTimer = null, lastSel = null;
  document.addEventListener("selectionchange", function () {
    if (selTimer) clearT(selTimer);
    selTimer = setT(function () {
      var s = window.getSelection(), text = s ? String(s).trim() : "";
      if (text === lastSel) return;
      lastSel = text;
      if (!text || text.length > 600 || !s.rangeCount) { send("sel", { t: "", x: 0, y: 0 }); return; }
      var box = s.getRangeAt(0).getBoundingClientRect();
      send("sel", { t: text, x: box.left + box.width / 2, y: box.bottom });
    }, 350);
  });

  // ---- videos that fail, and the offer of better controls ----
  var OWN_PLAYERS = ["vjs-", "video-js", "plyr", "jwplayer", "mejs", "flowplayer", "shaka", "dplayer"];
  var OFFER_PLAYERS = ["vjs-", "video-js", "jwplayer", "mejs", "flowplayer", "shaka", "dplayer", "ytp-",
                       "html5-video-player", "plyr"];
  var SKIP_SITES = ["youtube.com", "youtu.be", "youtube-nocookie.com", "facebook.com", "fb.watch", "instagram.com",
                    "twitter.com", "x.com", "tiktok.com", "netflix.com", "primevideo.com", "hotstar.com",
                    "jiocinema.com", "twitch.tv", "vimeo.com", "dailymotion.com", "disneyplus.com", "hulu.com",
                    "sonyliv.com", "zee5.com", "reddit.com", "linkedin.com", "snapchat.com", "pinterest.com"];
  function videoAddress(v) {
    var s = v.currentSrc || v.src;
    if (!s) { var c = v.querySelector("source"); s = c ? c.src : ""; }
    return s || "";
  }
  function isManifest(u) { return /\.(m3u8|mpd)([?#]|$)/i.test(u); }
  function insidePlayer(v, names) {
    for (var el = v.parentElement; el; el = el.parentElement) {
      var cls = el.getAttribute && el.getAttribute("class");
      if (!cls) continue;
      for (var i = 0; i < names.length; i++) if (cls.indexOf(names[i]) >= 0) return true;
    }
    return false;
  }
  var reported = {};
  function report(v) {
    var u = videoAddress(v);
    if (!/^https?:/i.test(u) || isManifest(u)) return;
    if (reported[u] && now() - reported[u] < 4000) return;
    var marked = v.dataset && v.dataset.kelvarinPlyr !== undefined;
    if (!v.hasAttribute("controls") && !marked) return;
    if (!marked && insidePlayer(v, OWN_PLAYERS)) return;
    reported[u] = now();
    send("vid", { u: u });
  }
  function watch(v) {
    if (v.__kelvarinWatched) return;
    v.__kelvarinWatched = true;
    v.addEventListener("play", function () {
      v.__kelvarinTried = true;
      setT(function () { if (!v.paused && v.videoWidth === 0 && v.currentTime === 0 && v.readyState < 2) report(v); }, 1800);
    }, true);
    v.addEventListener("error", function () {
      setT(function () { if (v.__kelvarinTried && (v.error || v.networkState === 3)) report(v); }, 400);
    }, true);
    v.addEventListener("stalled", function () {
      setT(function () { if (v.__kelvarinTried && v.readyState < 2 && v.videoWidth === 0) report(v); }, 1500);
    }, true);
    v.addEventListener("click", function () {
      v.__kelvarinTried = true;
      setT(function () {
        if (v.error || (v.videoWidth === 0 && v.readyState < 2 && v.networkState === 3)) report(v);
      }, 1500);
    }, true);
  }
  try {
    var play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () {
      var el = this, p = play.apply(el, arguments);
      if (p && p.catch) {
        p.catch(function (err) {
          if (err && err.name === "NotSupportedError" && el instanceof HTMLVideoElement &&
              (location.hash === "#tmpvid" || (navigator.userActivation && navigator.userActivation.isActive))) {
            el.__kelvarinTried = true;
          }
        });
      }
      return p;
    };
  } catch (e) {}
  document.addEventListener("click", function (e) {
    var host = e.target && e.target.closest ? e.target.closest(".plyr, video") : null;
    if (!host) return;
    var v = host.tagName === "VIDEO" ? host : host.querySelector("video");
    if (v) v.__kelvarinTried = true;
  }, true);
  setI(function () {
    var vs = document.querySelectorAll("video");
    for (var i = 0; i < vs.length; i++) {
      var v = vs[i];
      if (v.__kelvarinTried && (v.error || (v.networkState === 3 && v.readyState === 0))) report(v);
    }
  }, 1000);

  var offered = false;
  function skipSite() {
    var h = location.hostname.toLowerCase();
    for (var i = 0; i < SKIP_SITES.length; i++) {
      var d = SKIP_SITES[i];
      if (h === d || h.slice(-d.length - 1) === "." + d) return true;
    }
    return false;
  }
  function offerPlayer() {
    if (offered || !top || skipSite()) return;
    var vs = document.querySelectorAll("video[controls]");
    for (var i = 0; i < vs.length; i++) {
      var u = videoAddress(vs[i]);
      if (insidePlayer(vs[i], OFFER_PLAYERS) || /^(blob|mediastream):/i.test(u) || isManifest(u)) continue;
      offered = true;
      send("plyr", {});
      return;
    }
  }
  function watchAll() {
    var vs = document.querySelectorAll("video");
    for (var i = 0; i < vs.length; i++) watch(vs[i]);
    offerPlayer();
  }

  // ---- the safety scan ----
  var MINER_SOURCES = ["coinhive", "coin-hive", "cryptonight", "authedmine", "webminepool", "deepminer", "cryptoloot",
                       "crypto-loot", "coinimp", "jsecoin", "minero.cc"];
  var MINER_CODE = /CoinHive\.(Anonymous|User)|CryptoLoot|CRLT\.Anonymous|new\s+Miner\(|deepMiner|cryptonight/i;
  var PACKED = /eval\(\s*(unescape|atob|function\s*\(p,a,c,k,e)/;
  var SCAM = [/your (computer|pc|device|system) (has been|is|may be) (infected|blocked|compromised|locked)/,
              /(windows|microsoft) (defender )?(security )?(alert|warning|support)/,
              /call (toll[- ]?free|now|microsoft|support|technician)[^.]{0,40}\d{3}[ -.]?\d{3}/,
              /(virus|malware|trojan|spyware) (detected|found|alert)/,
              /do not (restart|shut ?down|close)[^.]{0,30}(computer|pc|browser)/];
  var RANSOM = ["files have been encrypted", "files are encrypted", "decrypt", "bitcoin", "ransom", "wallet address",
                "monero"];
  function hostOf(u) { try { return new URL(u, location.href).host; } catch (e) { return null; } }
  var lastReport = "";
  function scan() {
    try {
      var scripts = document.scripts, miner = false, obfuscated = 0;
      for (var i = 0; i < scripts.length; i++) {
        var s = scripts[i], src = (s.getAttribute("src") || "").toLowerCase();
        if (src) {
          for (var k = 0; k < MINER_SOURCES.length; k++) if (src.indexOf(MINER_SOURCES[k]) >= 0) miner = true;
          continue;
        }
        var code = s.textContent || "";
        if (code.length < 400000 && MINER_CODE.test(code)) miner = true;
        if ((code.length >= 800 && PACKED.test(code)) ||
            (code.length > 3000 && (code.match(/x[0-9a-f]{2}/gi) || []).length > 400)) obfuscated++;
      }
      var hidden = 0, frames = document.querySelectorAll("iframe");
      for (var f = 0; f < frames.length; f++) {
        var fs = frames[f].getAttribute("src") || "";
        if (!/^https?:/i.test(fs)) continue;
        var fh = hostOf(fs);
        if (!fh || fh === location.host) continue;
        var r = frames[f].getBoundingClientRect(), st = getComputedStyle(frames[f]);
        if ((r.width <= 2 && r.height <= 2) || st.display === "none" || st.visibility === "hidden") hidden++;
      }
      var text = document.body ? (document.body.innerText || "").slice(0, 30000).toLowerCase() : "";
      var scamHits = 0;
      for (var m = 0; m < SCAM.length; m++) if (SCAM[m].test(text)) scamHits++;
      var ransomHits = 0;
      for (var w = 0; w < RANSOM.length; w++) if (text.indexOf(RANSOM[w]) >= 0) ransomHits++;
      var fields = document.querySelectorAll("input[type=password]"), foreign = "";
      for (var p = 0; p < fields.length && !foreign; p++) {
        var form = fields[p].form, action = form && form.getAttribute("action");
        if (!action) continue;
        var ah = hostOf(action);
        if (ah && ah !== location.host) foreign = ah;
      }
      var title = cut(document.title, 120);
      var report = { host: location.hostname, title: title, miner: miner, hidden_frames: hidden,
                     obfuscated: obfuscated, scam_text: scamHits >= 2,
                     ransom_text: ransomHits >= 4 && text.indexOf("encrypt") >= 0,
                     has_password: fields.length > 0, foreign_form: foreign };
      var risky = miner || hidden >= 3 || obfuscated >= 2 || report.scam_text || report.ransom_text ||
                  (report.has_password && (foreign || /sign ?in|log ?in|verify|secure|password/.test(title.toLowerCase())));
      var textForm = stringify(report);
      if (!risky || textForm === lastReport) return;
      lastReport = textForm;
      send("sec", report);
    } catch (e) {}
  }
  setT(scan, 2500);
  setT(scan, 9000);

  // ---- a sample of the text for the adult-content check ----
  var lastAdult = "";
  function adultSample() {
    if (!top) return;
    try {
      var text = document.body ? (document.body.innerText || "").replace(/\s+/g, " ").slice(0, 6000) : "";
      var key = location.href + "|" + text.length;
      if (key === lastAdult) return;
      lastAdult = key;
      send("adult", { title: cut(document.title, 200), text: text });
    } catch (e) {}
  }
  setT(adultSample, 3000);
  setT(adultSample, 9000);

  // ---- whether a password field is shown ----
  var lastForm = null, formTimer = null;
  function checkForm() {
    var has = passwordFields(document).length > 0;
    if (has === lastForm) return;
    lastForm = has;
    send("form", { has: has });
  }
  checkForm();
  watchAll();
  new MutationObserver(function (changes) {
    var childList = false;
    for (var i = 0; i < changes.length; i++) if (changes[i].type === "childList") childList = true;
    if (childList) watchAll();
    if (formTimer) clearT(formTimer);
    formTimer = setT(checkForm, 300);
  }).observe(document.documentElement, { childList: true, subtree: true, attributes: true,
                                         attributeFilter: ["style", "class", "hidden"] });
})();
