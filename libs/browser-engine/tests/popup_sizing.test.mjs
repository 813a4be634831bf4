// The extension popup's sizing script, run in Node over a small stand-in
// document: what it reports through the title, and what it leaves out.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const path = process.env.KELVARIN_POPUP_SIZING_JS;
assert.ok(path, "KELVARIN_POPUP_SIZING_JS names the script");
const source = readFileSync(path, "utf8");

function element(box, style = {}) {
  return {
    getBoundingClientRect: () => ({ right: box.x + box.w, bottom: box.y + box.h, width: box.w, height: box.h }),
    style: { display: "block", visibility: "visible", position: "static", ...style },
  };
}

// A page with a body and elements, a title history, fake timers.
function page(elements, body = { x: 0, y: 0, w: 300, h: 200 }) {
  const titles = [];
  const timers = [];
  let now = 0;
  const bodyEl = { ...element(body), scrollHeight: body.h, getElementsByTagName: () => elements };
  const document = {
    body: bodyEl,
    documentElement: {},
    _title: "Popup",
    get title() { return this._title; },
    set title(t) { this._title = t; titles.push(t); },
  };
  const window = {};
  const sandbox = {
    window, document,
    getComputedStyle: (el) => el.style,
    setTimeout: (f, ms) => timers.push({ at: now + ms, f, every: 0 }),
    setInterval: (f, ms) => timers.push({ at: now + ms, f, every: ms }),
    ResizeObserver: undefined,
  };
  sandbox.window = sandbox;
  vm.createContext(sandbox);
  vm.runInContext(source, sandbox);
  const advance = (ms) => {
    const end = now + ms;
    for (;;) {
      timers.sort((a, b) => a.at - b.at);
      const t = timers[0];
      if (!t || t.at > end) break;
      now = t.at;
      if (t.every) t.at += t.every; else timers.shift();
      t.f();
    }
    now = end;
  };
  return { titles, document, elements, advance, run: () => vm.runInContext(source, sandbox) };
}

test("reports the content's extent once and puts the title back after 30 ms", () => {
  const p = page([element({ x: 0, y: 0, w: 320.2, h: 300 })]);
  assert.deepEqual(p.titles, ["kelvarin-popup-size:321,300"]);
  p.advance(29);
  assert.equal(p.document.title, "kelvarin-popup-size:321,300");
  p.advance(1);
  assert.equal(p.document.title, "Popup");
  p.advance(2000);
  assert.equal(p.titles.length, 2, "the same size is not sent again");
  p.run();
  assert.equal(p.titles.length, 2, "a second run does nothing");
});

test("growing content is reported within 400 ms", () => {
  const grow = element({ x: 0, y: 0, w: 300, h: 300 });
  const p = page([grow]);
  grow.getBoundingClientRect = () => ({ right: 300, bottom: 420, width: 300, height: 420 });
  p.advance(400);
  assert.equal(p.titles.filter((t) => t.startsWith("kelvarin")).at(-1), "kelvarin-popup-size:300,420");
});

test("fixed, hidden, empty and far elements past 3000 do not count", () => {
  const elements = [
    element({ x: 0, y: 0, w: 900, h: 900 }, { position: "fixed" }),
    element({ x: 0, y: 0, w: 900, h: 900 }, { display: "none" }),
    element({ x: 0, y: 0, w: 900, h: 900 }, { visibility: "hidden" }),
    element({ x: 800, y: 800, w: 0, h: 0 }),
  ];
  while (elements.length < 3000) elements.push(element({ x: 0, y: 0, w: 10, h: 10 }));
  elements.push(element({ x: 0, y: 0, w: 5000, h: 5000 }));
  const p = page(elements);
  assert.deepEqual(p.titles, ["kelvarin-popup-size:300,200"]);
});
