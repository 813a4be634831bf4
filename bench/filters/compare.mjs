// Prints the figures of our engine and the peers side by side, with ratios
// (peer / ours: above 1 means ours is faster or smaller).
import fs from 'node:fs';

const [ours, ...peers] = process.argv.slice(2).map((p) => JSON.parse(fs.readFileSync(p, 'utf8')));
const names = { kelvarin: 'Kelvarin', ubo: 'uBlock Origin core', ghostery: 'Ghostery adblocker' };
const rows = [
    ['parse and build (ms)', 'parse_ms', 1],
    ['memory after building (MB)', 'memory_mb', 2],
    ['median per decision (us)', 'median_us', 3],
    ['99th percentile (us)', 'p99_us', 3],
    ['mean per decision (us)', 'mean_us', 3],
];
const pad = (s, n) => String(s).padEnd(n);
console.log(pad('', 30) + [ours, ...peers].map((e) => pad(names[e.engine], 22)).join('') + peers.map((p) => pad(`ratio ${p.engine}/ours`, 20)).join(''));
for (const [label, key, digits] of rows) {
    let line = pad(label, 30);
    for (const e of [ours, ...peers]) line += pad(e[key].toFixed(digits), 22);
    for (const p of peers) line += pad((p[key] / ours[key]).toFixed(2), 20);
    console.log(line);
}
let line = pad('requests blocked', 30);
for (const e of [ours, ...peers]) line += pad(`${e.blocked} of ${e.requests} (${(100 * e.blocked / e.requests).toFixed(1)}%)`, 22);
console.log(line);
console.log(`clock overhead per reading, included above: ours ${ours.clock_overhead_ns} ns, Node ${peers[0]?.clock_overhead_ns} ns`);
