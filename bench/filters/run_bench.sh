#!/usr/bin/env bash
# Side-by-side run: our filter engine, then two peer engines on Node over the
# same lists and the same request set. The peers are installed from npm into
# a scratch folder under /tmp and used only through their public API.
# Usage: bench/filters/run_bench.sh [path/to/bench-filters]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=${1:-$here/../../build/release/bench/filters/bench-filters}
scratch=${KELVARIN_PEER_DIR:-/tmp/kelvarin-filter-peers}
lists=/usr/share/chromium/extensions/ublock-origin/assets/thirdparties/easylist
mkdir -p "$scratch"
if [[ ! -d "$scratch/node_modules/@gorhill/ubo-core" || ! -d "$scratch/node_modules/@ghostery/adblocker" ]]; then
  [[ -f "$scratch/package.json" ]] || echo '{"name":"kelvarin-filter-peers","private":true,"type":"module"}' > "$scratch/package.json"
  (cd "$scratch" && npm install --no-audit --no-fund --silent @gorhill/ubo-core @ghostery/adblocker)
fi
cp "$here/peers.mjs" "$here/compare.mjs" "$scratch/"

"$bin" --requests-out "$scratch/requests.tsv" --json-out "$scratch/kelvarin.json"
for peer in ubo ghostery; do
  (cd "$scratch" && node --expose-gc peers.mjs "$peer" "$lists/easylist.txt" "$lists/easyprivacy.txt" requests.tsv > "$peer.json")
done
node "$scratch/compare.mjs" "$scratch/kelvarin.json" "$scratch/ubo.json" "$scratch/ghostery.json"
