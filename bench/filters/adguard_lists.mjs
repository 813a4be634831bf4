// Writes AdGuard's own filter lists as text, taken from the npm package
// @adguard/dnr-rulesets: each of its rule sets keeps the list it was
// converted from, as published (AdGuard syntax, "$domain=" and regular
// expressions included), in its first rule's metadata.
// Usage: node adguard_lists.mjs package-folder out-folder id...
import fs from 'node:fs';
import path from 'node:path';

const [pkg, out, ...ids] = process.argv.slice(2);
fs.mkdirSync(out, { recursive: true });
for (const id of ids) {
    const file = path.join(pkg, 'dist', 'filters', 'declarative', `ruleset_${id}`, `ruleset_${id}.json`);
    const rules = JSON.parse(fs.readFileSync(file, 'utf8'));
    const raw = rules[0]?.metadata?.rawFilterList;
    if (typeof raw !== 'string' || raw.length === 0) throw new Error(`${file}: no list text`);
    fs.writeFileSync(path.join(out, `adguard-${id}.txt`), raw);
    const title = raw.split('\n', 20).find((l) => l.startsWith('! Title:')) ?? '';
    console.log(`adguard-${id}.txt  ${raw.split('\n').length} lines  ${title.slice(9)}`);
}
