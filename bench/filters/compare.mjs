// Prints the figures of our engine and the peers side by side for one list
// set, with ratios (peer / ours: above 1 means ours is faster or smaller),
// and how many requests each peer decides otherwise than ours.
// Usage: node compare.mjs requests.tsv kelvarin.json kelvarin.decisions [peer.json peer.decisions]...
import fs from 'node:fs';

const [requestsPath, ...rest] = process.argv.slice(2);
const engines = [];
for (let i = 0; i + 1 < rest.length; i += 2)
    engines.push({ ...JSON.parse(fs.readFileSync(rest[i], 'utf8')), decisions: fs.readFileSync(rest[i + 1], 'utf8') });
const [ours, ...peers] = engines;
const names = { kelvarin: 'Kelvarin', ubo: 'uBlock Origin core', ghostery: 'Ghostery adblocker' };
const rows = [
    ['parse and build (ms)', 'parse_ms', 1],
    ['memory after building (MB)', 'memory_mb', 2],
    ['median per decision (us)', 'median_us', 3],
    ['99th percentile (us)', 'p99_us', 3],
    ['mean per decision (us)', 'mean_us', 3],
];
const pad = (s, n) => String(s).padEnd(n);
console.log(`List set: ${ours.set}`);
console.log(pad('', 30) + engines.map((e) => pad(names[e.engine], 24)).join('') + peers.map((p) => pad(`ratio ${p.engine}/ours`, 20)).join(''));
for (const [label, key, digits] of rows) {
    let line = pad(label, 30);
    for (const e of engines) line += pad(e[key].toFixed(digits), 24);
    for (const p of peers) line += pad((p[key] / ours[key]).toFixed(2), 20);
    console.log(line);
}
let line = pad('requests blocked', 30);
for (const e of engines) line += pad(`${e.blocked} of ${e.requests} (${(100 * e.blocked / e.requests).toFixed(1)}%)`, 24);
console.log(line);
const requests = fs.readFileSync(requestsPath, 'utf8').split('\n').filter(Boolean);
for (const p of peers) {
    let onlyOurs = 0, onlyPeer = 0;
    const samples = [];
    for (let i = 0; i < ours.decisions.length; i++) {
        if (ours.decisions[i] === p.decisions[i]) continue;
        if (ours.decisions[i] === '1') onlyOurs++; else onlyPeer++;
        samples.push(`${ours.decisions[i] === '1' ? 'ours-only' : `${p.engine}-only`}\t${requests[i]}`);
    }
    console.log(`decided otherwise by ${names[p.engine]}: ${onlyOurs + onlyPeer} (blocked by ours only ${onlyOurs}, by ${p.engine} only ${onlyPeer})`);
    fs.writeFileSync(`differences-${p.engine}.tsv`, samples.join('\n') + '\n');
}
console.log(`clock overhead per reading, included above: ours ${ours.clock_overhead_ns} ns, Node ${peers[0]?.clock_overhead_ns} ns`);
