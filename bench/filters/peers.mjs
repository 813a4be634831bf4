// Runs one peer engine over the same lists and request set as bench-filters,
// through its public API only, and prints its figures as one JSON line.
// Usage: node --expose-gc peers.mjs ubo|ghostery requests.tsv decisions-out list.txt...
// The decisions file holds one "1" (blocked) or "0" per request, in order.
import fs from 'node:fs';

const [which, requestsPath, decisionsPath, ...listPaths] = process.argv.slice(2);
const lists = listPaths.map((p) => fs.readFileSync(p, 'utf8'));
const requests = fs.readFileSync(requestsPath, 'utf8').split('\n').filter(Boolean).map((line) => {
    const [url, page, type] = line.split('\t');
    return { url, page, type };
});

const now = () => process.hrtime.bigint();
function memory() {
    globalThis.gc();
    globalThis.gc();
    const m = process.memoryUsage();
    return m.heapUsed + m.external + m.arrayBuffers;
}
function stats(ns) {
    ns.sort((a, b) => a - b);
    const sum = ns.reduce((a, b) => a + b, 0);
    return { median_us: ns[ns.length >> 1] / 1000, p99_us: ns[Math.floor(ns.length * 0.99)] / 1000, mean_us: sum / ns.length / 1000 };
}
function clockOverhead() {
    const ns = new Array(100000);
    for (let i = 0; i < ns.length; i++) {
        const t0 = now();
        ns[i] = Number(now() - t0);
    }
    ns.sort((a, b) => a - b);
    return ns[ns.length >> 1];
}

let decide, parseMs, memoryMb;
if (which === 'ubo') {
    const { StaticNetFilteringEngine } = await import('@gorhill/ubo-core');
    const before = memory();
    const t0 = now();
    const snfe = await StaticNetFilteringEngine.create();
    await snfe.useLists(lists.map((raw, i) => ({ name: `list${i}`, raw })));
    parseMs = Number(now() - t0) / 1e6;
    memoryMb = (memory() - before) / 1e6;
    // 1: blocked, 2: allowed by an exception, 0: no rule.
    decide = (r) => snfe.matchRequest({ originURL: r.page, url: r.url, type: r.type }) === 1;
    globalThis.keep = snfe;
} else {
    const { FiltersEngine, Request } = await import('@ghostery/adblocker');
    const before = memory();
    const t0 = now();
    const engine = FiltersEngine.parse(lists.join('\n'));
    parseMs = Number(now() - t0) / 1e6;
    memoryMb = (memory() - before) / 1e6;
    decide = (r) => engine.match(Request.fromRawDetails({ url: r.url, sourceUrl: r.page, type: r.type })).match;
    globalThis.keep = engine;
}

let blocked = 0;
const decisions = new Array(requests.length);
requests.forEach((r, i) => {  // warm-up pass, also the count
    const b = decide(r);
    decisions[i] = b ? '1' : '0';
    if (b) blocked++;
});
fs.writeFileSync(decisionsPath, decisions.join(''));
// Three timed passes; each request counts with its fastest pass (as for ours).
const best = new Array(requests.length).fill(Infinity);
for (let pass = 0; pass < 3; pass++) {
    for (let i = 0; i < requests.length; i++) {
        const t0 = now();
        decide(requests[i]);
        const t = Number(now() - t0);
        if (t < best[i]) best[i] = t;
    }
}
const s = stats(best);
console.log(JSON.stringify({ engine: which, parse_ms: parseMs, memory_mb: memoryMb, ...s, blocked, requests: requests.length, clock_overhead_ns: clockOverhead() }));
