// Kelvarin Bounce: the canvas game of the offline page and the games page.
// Self-contained: no network, no storage, no messages to the browser. Under
// Node (the tests) it only exports the game's rules.
(function (root) {
  "use strict";
  var W = 420, H = 560, GRAVITY = 0.42, JUMP = -12.4, SPRING_JUMP = -19.5, R = 17;

  function levelSettings(n) {
    return {
      gap: Math.min(66 + 6 * n, 128),
      width: Math.max(86 - 4 * n, 46),
      moving: Math.min(0.06 * (n - 1), 0.5),
      fragile: Math.max(0, Math.min(0.05 * (n - 2), 0.35)),
      spring: 0.07,
      target: 700 + 450 * n
    };
  }

  function createGame(random) {
    random = random || Math.random;
    var g = {
      level: 1, state: "ready", best: 0,
      ring: { x: W / 2, y: H - 100, vx: 0, vy: JUMP },
      platforms: [], camera: 0, top: H - 60, target: 0, maxHeight: 0,
      input: { left: false, right: false, pointer: null }, shake: 0
    };

    function makePlatform(y) {
      var s = levelSettings(g.level), k = random(), type;
      if (k < s.moving) type = "moving";
      else if (k < s.moving + s.fragile) type = "fragile";
      else if (k > 1 - s.spring) type = "spring";
      else type = "solid";
      g.platforms.push({
        x: random() * (W - s.width), y: y, width: s.width, height: 12, type: type,
        dir: random() < 0.5 ? -1 : 1, speed: 0.8 + random() * 0.8 + 0.12 * g.level, alive: true
      });
    }

    function fillAbove(limit) {
      var s = levelSettings(g.level);
      while (g.top > limit) {
        g.top -= s.gap * (0.7 + random() * 0.3);
        makePlatform(g.top);
      }
    }

    g.reset = function () {
      g.target = levelSettings(g.level).target;
      g.platforms = [{ x: W / 2 - 60, y: H - 60, width: 120, height: 12, type: "solid", dir: 1, speed: 0, alive: true }];
      g.top = H - 60;
      fillAbove(-H);
      g.ring = { x: W / 2, y: H - 100, vx: 0, vy: JUMP };
      g.camera = 0;
    };

    g.begin = function () {
      if (g.state === "play") return;
      if (g.state === "won") g.level += 1;
      g.maxHeight = 0;
      g.reset();
      g.state = "play";
    };

    // dt is in 60 Hz frames, capped so a hidden page does not leap ahead.
    g.step = function (elapsedMs) {
      if (g.state !== "play") return;
      var dt = Math.min(elapsedMs / 16.667, 2), b = g.ring, inp = g.input;
      if (inp.pointer !== null) {
        b.vx += Math.max(-1.2, Math.min(1.2, (inp.pointer - b.x) * 0.06));
      } else {
        if (inp.left) b.vx -= 0.9;
        if (inp.right) b.vx += 0.9;
      }
      b.vx = Math.max(-7.5, Math.min(7.5, b.vx * 0.86));
      b.x += b.vx * dt;
      if (b.x < -R) b.x = W + R; else if (b.x > W + R) b.x = -R;

      var oldBottom = b.y + R;
      b.vy += GRAVITY * dt;
      b.y += b.vy * dt;

      for (var i = 0; i < g.platforms.length; i++) {
        var p = g.platforms[i];
        if (!p.alive) continue;
        if (p.type === "moving") {
          p.x += p.dir * p.speed * dt;
          if (p.x < 0) { p.x = 0; p.dir = 1; } else if (p.x > W - p.width) { p.x = W - p.width; p.dir = -1; }
        }
        var bottom = b.y + R;
        if (b.vy > 0 && oldBottom <= p.y + 4 && bottom >= p.y && b.x >= p.x - 6 && b.x <= p.x + p.width + 6) {
          if (p.type === "fragile") p.alive = false;
          b.vy = p.type === "spring" ? SPRING_JUMP : JUMP;
          g.shake = p.type === "spring" ? 6 : 2;
        }
      }

      var lift = 0.42 * H - b.y;
      if (lift > g.camera) g.camera = lift;
      g.maxHeight = Math.max(g.maxHeight, H - 100 - b.y);
      fillAbove(-g.camera - H);
      g.platforms = g.platforms.filter(function (p) { return p.y + g.camera < H + 80; });

      if (g.maxHeight >= g.target) {
        g.best = Math.max(g.best, g.level);
        g.state = "won";
      } else if (b.y + g.camera > H + 60) {
        g.state = "lost";
      }
    };
    return g;
  }

  var rules = { W: W, H: H, R: R, JUMP: JUMP, SPRING_JUMP: SPRING_JUMP, levelSettings: levelSettings, createGame: createGame };
  if (typeof module === "object" && module && module.exports) { module.exports = rules; return; }

  var doc = root.document, canvas = doc && doc.getElementById("game");
  if (!canvas || !canvas.getContext) return;
  var ctx = canvas.getContext("2d");
  canvas.width = W * 2;
  canvas.height = H * 2;
  var game = createGame(Math.random);
  var FONT = '"Segoe UI", system-ui, sans-serif';
  var dark = root.matchMedia && root.matchMedia("(prefers-color-scheme: dark)").matches;
  var ink = dark ? "#f1eefc" : "#1d1740", muted = dark ? "#a9a5c4" : "#5d5a7a";

  function hgrad(x0, x1, a, b) { var gr = ctx.createLinearGradient(x0, 0, x1, 0); gr.addColorStop(0, a); gr.addColorStop(1, b); return gr; }
  function rrect(x, y, w, h, r) {
    ctx.beginPath();
    ctx.moveTo(x + r, y); ctx.arcTo(x + w, y, x + w, y + h, r); ctx.arcTo(x + w, y + h, x, y + h, r);
    ctx.arcTo(x, y + h, x, y, r); ctx.arcTo(x, y, x + w, y, r); ctx.closePath();
  }
  function text(s, x, y, size, weight, color, align) {
    ctx.font = (weight || 400) + " " + size + "px " + FONT;
    ctx.fillStyle = color || ink; ctx.textAlign = align || "center"; ctx.fillText(s, x, y);
  }
  function ring(x, y, radius, angle) {
    var gr = ctx.createLinearGradient(x - radius, y - radius, x + radius, y + radius);
    gr.addColorStop(0, "#7a35e6"); gr.addColorStop(0.55, "#d4455f"); gr.addColorStop(1, "#ff6a00");
    ctx.lineWidth = 0.58 * radius; ctx.strokeStyle = gr;
    ctx.beginPath(); ctx.arc(x, y, 0.71 * radius, 0, Math.PI * 2); ctx.stroke();
    ctx.fillStyle = "rgba(255,255,255,.55)";
    ctx.beginPath(); ctx.arc(x + Math.cos(angle) * 0.71 * radius, y + Math.sin(angle) * 0.71 * radius, 0.1 * radius, 0, Math.PI * 2); ctx.fill();
  }
  var PLATFORM_COLOURS = { solid: ["#7a35e6", "#ff6a00"], moving: ["#2d9cdb", "#7a35e6"], spring: ["#16a34a", "#84cc16"], fragile: ["#b9a7e6", "#f0b98a"] };

  function draw(time) {
    ctx.setTransform(2, 0, 0, 2, 0, 0);
    var bg = ctx.createLinearGradient(0, 0, 0, H);
    bg.addColorStop(0, dark ? "#171233" : "#efe8ff"); bg.addColorStop(1, dark ? "#0d0b17" : "#fff4ea");
    ctx.fillStyle = bg; ctx.fillRect(0, 0, W, H);
    ctx.save();
    if (game.shake > 0) {
      ctx.translate((Math.random() * 2 - 1) * 0.3 * game.shake, (Math.random() * 2 - 1) * 0.3 * game.shake);
      game.shake *= 0.8;
      if (game.shake < 0.2) game.shake = 0;
    }
    ctx.translate(0, game.camera);
    ctx.fillStyle = dark ? "rgba(255,255,255,.06)" : "rgba(90,60,200,.08)";
    for (var i = 0; i < 28; i++) {
      var dy = ((193 * i) % (2 * H)) - H + ((0.5 * game.camera) % (2 * H));
      ctx.beginPath(); ctx.arc((97 * i) % W, dy - game.camera, 2 + (i % 3), 0, Math.PI * 2); ctx.fill();
    }
    game.platforms.forEach(function (p) {
      if (!p.alive) return;
      var c = PLATFORM_COLOURS[p.type];
      ctx.fillStyle = hgrad(p.x, p.x + p.width, c[0], c[1]);
      rrect(p.x, p.y, p.width, p.height, 6); ctx.fill();
      if (p.type === "spring") { ctx.fillStyle = "#fff"; rrect(p.x + p.width / 2 - 9, p.y - 4, 18, 8, 3); ctx.fill(); }
      if (p.type === "fragile") {
        ctx.strokeStyle = "rgba(0,0,0,.25)"; ctx.lineWidth = 1;
        ctx.beginPath(); ctx.moveTo(p.x + 0.4 * p.width, p.y); ctx.lineTo(p.x + 0.5 * p.width, p.y + p.height); ctx.stroke();
      }
    });
    var finish = H - 100 - game.target;
    ctx.fillStyle = "rgba(255,106,0,.9)"; ctx.fillRect(0, finish, W, 3);
    text("LEVEL " + game.level + " FINISH", W / 2, finish - 8, 12, 700, "#ff6a00");
    ring(game.ring.x, game.ring.y, R, time / 260);
    ctx.restore();

    ctx.fillStyle = dark ? "rgba(255,255,255,.1)" : "rgba(30,20,80,.1)";
    rrect(16, 14, W - 32, 8, 4); ctx.fill();
    ctx.fillStyle = hgrad(16, W - 16, "#7a35e6", "#ff6a00");
    rrect(16, 14, Math.max(8, (W - 32) * Math.min(1, game.maxHeight / game.target)), 8, 4); ctx.fill();
    text("Level " + game.level, 16, 44, 13, 600, ink, "left");
    text(Math.round(game.maxHeight) + " / " + game.target, W - 16, 44, 13, 600, ink, "right");

    if (game.state === "play") return;
    ctx.fillStyle = dark ? "rgba(13,11,23,.78)" : "rgba(255,255,255,.8)"; ctx.fillRect(0, 0, W, H);
    ring(W / 2, H / 2 - 120, 34, time / 400);
    var button;
    if (game.state === "ready") {
      text("Kelvarin Bounce", W / 2, H / 2 - 50, 28, 700);
      text("Keep the ring bouncing upward", W / 2, H / 2 - 20, 14, 400, muted);
      text("Move: \u2190 \u2192 / A D, or drag", W / 2, H / 2 + 10, 14, 400, muted);
      text("Green pads launch you. Blue ones slide. Pale ones crumble.", W / 2, H / 2 + 34, 12, 400, muted);
      button = "Start";
    } else if (game.state === "won") {
      text("Level " + game.level + " complete!", W / 2, H / 2 - 50, 28, 700);
      text("Next: higher, with trickier platforms", W / 2, H / 2 - 20, 14, 400, muted);
      button = "Next level";
    } else {
      text("Oh no, you fell!", W / 2, H / 2 - 50, 28, 700);
      text("Reached " + Math.round(game.maxHeight) + " of " + game.target + (game.best > 0 ? " \u00b7 best level " + game.best : ""), W / 2, H / 2 - 20, 14, 400, muted);
      button = "Try again";
    }
    ctx.fillStyle = hgrad(W / 2 - 80, W / 2 + 80, "#7a35e6", "#ff6a00");
    rrect(W / 2 - 80, H / 2 + 70, 160, 46, 23); ctx.fill();
    text(button, W / 2, H / 2 + 99, 17, 700, "#fff");
    text("Press Space or tap", W / 2, H / 2 + 144, 12, 400, muted);
  }

  function pointerX(e) { var box = canvas.getBoundingClientRect(); return (e.clientX - box.left) / box.width * W; }
  root.addEventListener("keydown", function (e) {
    var k = e.key;
    if (k === "ArrowLeft" || k === "a" || k === "A") { game.input.left = true; game.input.pointer = null; }
    else if (k === "ArrowRight" || k === "d" || k === "D") { game.input.right = true; game.input.pointer = null; }
    else if (k === " " || k === "Enter") game.begin();
    if (k === "ArrowLeft" || k === "ArrowRight" || k === "ArrowUp" || k === "ArrowDown" || k === " ") e.preventDefault();
  });
  root.addEventListener("keyup", function (e) {
    var k = e.key;
    if (k === "ArrowLeft" || k === "a" || k === "A") game.input.left = false;
    else if (k === "ArrowRight" || k === "d" || k === "D") game.input.right = false;
  });
  var pressed = false;
  canvas.addEventListener("pointerdown", function (e) { pressed = true; game.input.pointer = pointerX(e); game.begin(); });
  canvas.addEventListener("pointermove", function (e) { if (pressed || game.state === "play") game.input.pointer = pointerX(e); });
  function off() { pressed = false; game.input.pointer = null; }
  canvas.addEventListener("pointerup", off);
  canvas.addEventListener("pointerleave", off);

  game.reset();
  var last = null;
  function frame(time) {
    game.step(last === null ? 16.667 : time - last);
    last = time;
    draw(time);
    root.requestAnimationFrame(frame);
  }
  root.requestAnimationFrame(frame);
})(this);
