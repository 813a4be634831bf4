#!/usr/bin/env bash
# Side-by-side run: our filter engine, then two peer engines on Node over the
# same lists and the same request set, for each list set below. The peers
# are installed from npm into a scratch folder under /tmp and used only
# through their public API. Each engine's decisions are kept per set; our
# run reports how many differ from the previous run's, and the comparison
# how many each peer decides otherwise (listed in differences-*.tsv).
# Usage: bench/filters/run_bench.sh [path/to/bench-filters]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$(realpath "${1:-$here/../../build/release/bench/filters/bench-filters}")
scratch=${KELVARIN_PEER_DIR:-/tmp/kelvarin-filter-peers}
assets=/usr/share/chromium/extensions/ublock-origin/assets
easylist=$assets/thirdparties/easylist/easylist.txt
easyprivacy=$assets/thirdparties/easylist/easyprivacy.txt
urlhaus=$assets/thirdparties/urlhaus-filter/urlhaus-filter-online.txt
mkdir -p "$scratch"
if [[ ! -d "$scratch/node_modules/@gorhill/ubo-core" || ! -d "$scratch/node_modules/@ghostery/adblocker" ]]; then
  [[ -f "$scratch/package.json" ]] || echo '{"name":"kelvarin-filter-peers","private":true,"type":"module"}' > "$scratch/package.json"
  (cd "$scratch" && npm install --no-audit --no-fund --silent @gorhill/ubo-core @ghostery/adblocker)
fi
cp "$here/peers.mjs" "$here/compare.mjs" "$scratch/"

# id | name | lists
sets=(
  "el-ep|EasyList + EasyPrivacy|$easylist $easyprivacy"
  "el-ep-urlhaus|EasyList + EasyPrivacy + URLhaus|$easylist $easyprivacy $urlhaus"
)
requests=$scratch/requests.tsv
first=1
for entry in "${sets[@]}"; do
  IFS='|' read -r id name lists <<< "$entry"
  dir=$scratch/$id
  mkdir -p "$dir"
  args=(--set "$name" --json-out "$dir/kelvarin.json" --decisions-out "$dir/kelvarin.decisions.new")
  for l in $lists; do args+=(--list "$l"); done
  # The request set comes from the first set's lists and serves them all.
  if (( first )); then args+=(--requests-out "$requests"); else args+=(--requests-in "$requests"); fi
  [[ -f "$dir/kelvarin.decisions" ]] && args+=(--baseline "$dir/kelvarin.decisions")
  "$bin" "${args[@]}"
  mv "$dir/kelvarin.decisions.new" "$dir/kelvarin.decisions"
  for peer in ubo ghostery; do
    # shellcheck disable=SC2086
    # A peer that has not finished in 15 minutes is stopped and the run fails.
    (cd "$scratch" && timeout 900 node --expose-gc peers.mjs "$peer" "$requests" "$dir/$peer.decisions" $lists > "$dir/$peer.json")
  done
  (cd "$dir" && node "$scratch/compare.mjs" "$requests" kelvarin.json kelvarin.decisions \
     ubo.json ubo.decisions ghostery.json ghostery.decisions)
  echo
  first=0
done
