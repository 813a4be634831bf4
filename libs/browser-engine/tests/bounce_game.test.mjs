// The bounce game's rules, run in Node on the very script the pages carry.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import vm from "node:vm";

const path = process.env.KELVARIN_BOUNCE_JS;
assert.ok(path, "KELVARIN_BOUNCE_JS names the game script");
const source = readFileSync(path, "utf8");
const rules = createRequire(import.meta.url)(path);

// A fixed sequence keeps platforms where a test expects them.
function seeded(seed) {
  let s = seed >>> 0;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 4294967296);
}

test("level settings follow the table and its limits", () => {
  const cases = [
    // level, gap, width, moving, fragile, target
    [1, 72, 82, 0, 0, 1150],
    [2, 78, 78, 0.06, 0, 1600],
    [3, 84, 74, 0.12, 0.05, 2050],
    [9, 120, 50, 0.48, 0.35, 4750],
    [10, 126, 46, 0.5, 0.35, 5200],
    [11, 128, 46, 0.5, 0.35, 5650],
    [30, 128, 46, 0.5, 0.35, 14200],
  ];
  for (const [n, gap, width, moving, fragile, target] of cases) {
    const s = rules.levelSettings(n);
    assert.equal(s.gap, gap, `gap at level ${n}`);
    assert.equal(s.width, width, `width at level ${n}`);
    assert.ok(Math.abs(s.moving - moving) < 1e-9, `moving share at level ${n}`);
    assert.ok(Math.abs(s.fragile - fragile) < 1e-9, `fragile share at level ${n}`);
    assert.equal(s.target, target);
  }
});

test("levels 1 and 2 make no fragile platforms", () => {
  for (const level of [1, 2]) {
    const g = rules.createGame(seeded(level));
    g.level = level;
    for (let i = 0; i < 50; i++) {
      g.reset();
      assert.ok(g.platforms.every((p) => p.type !== "fragile"));
    }
  }
  const g = rules.createGame(seeded(7));
  g.level = 8;
  let fragile = 0;
  for (let i = 0; i < 50; i++) { g.reset(); fragile += g.platforms.filter((p) => p.type === "fragile").length; }
  assert.ok(fragile > 0, "later levels do crumble");
});

function playing(random) {
  const g = rules.createGame(random);
  g.begin();
  assert.equal(g.state, "play");
  // One platform right under the ring, nothing else to land on.
  g.platforms = [{ x: 150, y: 400, width: 120, height: 12, type: "solid", dir: 1, speed: 0, alive: true }];
  g.top = -10000;
  return g;
}

test("a rising ring passes through a platform; a falling one bounces", () => {
  const g = playing(seeded(1));
  g.ring = { x: 210, y: 400 + 12, vx: 0, vy: -6 };
  g.step(16.667);
  assert.ok(g.ring.vy > -6 && g.ring.vy < 0, "still rising, slowed by gravity only");

  const h = playing(seeded(1));
  h.ring = { x: 210, y: 400 - rules.R - 1, vx: 0, vy: 3 };
  h.step(16.667);
  assert.equal(h.ring.vy, rules.JUMP);
  assert.equal(h.shake, 2);
});

test("springs launch higher and fragile platforms crumble", () => {
  for (const [type, vy, alive, shake] of [["spring", rules.SPRING_JUMP, true, 6], ["fragile", rules.JUMP, false, 2]]) {
    const g = playing(seeded(2));
    g.platforms[0].type = type;
    g.ring = { x: 210, y: 400 - rules.R - 1, vx: 0, vy: 3 };
    g.step(16.667);
    assert.equal(g.ring.vy, vy, type);
    assert.equal(g.platforms[0].alive, alive, type);
    assert.equal(g.shake, shake, type);
  }
});

test("a long pause advances at most two frames", () => {
  const a = playing(seeded(3));
  const b = playing(seeded(3));
  a.ring = { x: 100, y: 100, vx: 0, vy: 0 };
  b.ring = { x: 100, y: 100, vx: 0, vy: 0 };
  a.step(60000);
  b.step(2 * 16.667);
  assert.ok(Math.abs(a.ring.y - b.ring.y) < 1e-6);
});

test("losing keeps the level and best; winning starts one level higher", () => {
  const g = rules.createGame(seeded(4));
  g.begin();
  g.maxHeight = g.target; g.ring.vy = 0;
  g.platforms = []; g.top = -1e9;
  g.step(16.667);
  assert.equal(g.state, "won");
  assert.equal(g.best, 1);
  g.begin();
  assert.equal(g.level, 2);
  assert.equal(g.maxHeight, 0);
  assert.equal(g.target, rules.levelSettings(2).target);

  g.platforms = []; g.top = -1e9;
  g.ring.y = rules.H + 100; g.ring.vy = 5;
  g.step(16.667);
  assert.equal(g.state, "lost");
  g.begin();
  assert.equal(g.level, 2, "the level stays after a fall");
  assert.equal(g.best, 1);
});

test("the ring wraps around the field's sides", () => {
  const g = playing(seeded(5));
  g.ring = { x: -rules.R - 0.5, y: 100, vx: -7, vy: 0 };
  g.step(16.667);
  assert.equal(g.ring.x, rules.W + rules.R);
});

test("without a canvas called game the page script does nothing", () => {
  const calls = [];
  const window = {
    document: { getElementById: (id) => { calls.push(id); return null; } },
    addEventListener: () => calls.push("listener"),
    requestAnimationFrame: () => calls.push("frame"),
  };
  vm.runInNewContext(source.replace(/\}\)\(this\);\s*$/, "})(window);"), { window });
  assert.deepEqual(calls, ["game"]);
});
