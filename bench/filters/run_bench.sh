#!/usr/bin/env bash
# Side-by-side run: our filter engine, then two peer engines on Node over the
# same lists and the same request set, for each list set below. The peers
# are installed from npm into a scratch folder under /tmp and used only
# through their public API. Each engine's decisions are kept per set; our
# run reports how many differ from the previous run's, and the comparison
# how many each peer decides otherwise (listed in differences-*.tsv).
# Usage: bench/filters/run_bench.sh [path/to/bench-filters]
# KELVARIN_FILTER_SETS="adguard" (ids below, space-separated) runs only those sets.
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
cp "$here/peers.mjs" "$here/compare.mjs" "$here/adguard_lists.mjs" "$scratch/"

# AdGuard's own lists (AdGuard syntax: many "$domain=" and regular-expression
# rules). No Debian package ships them; the npm package @adguard/dnr-rulesets
# carries each list as published beside its converted rules. Unpacked only
# (npm pack), none of its tools are installed or run. Each list carries its
# own licence in its header (AdGuard's lists the GPL 3 of
# AdguardTeam/AdguardFilters, the Polish list CC BY-NC-SA 4.0); they stay in
# the scratch folder, never in the repository. Base, Tracking Protection, Social media, URL tracking,
# Cookie notices, Pop-ups, Other annoyances, Widgets, Russian, Chinese,
# German, French, Polish and List-KR; the Japanese list is held back: in the
# engines, but no request of the set is made from it.
adguard=$scratch/adguard
adguard_ids=(2 3 4 17 18 19 21 22 1 224 6 16 216 227 7)
if [[ ! -f "$adguard/package/dist/filters/declarative/ruleset_2/ruleset_2.json" ]]; then
  mkdir -p "$adguard"
  (cd "$adguard" && npm pack --silent @adguard/dnr-rulesets > pack.txt && tar xzf "$(tail -n 1 pack.txt)")
fi
[[ -f "$adguard/lists/adguard-7.txt" ]] || node "$scratch/adguard_lists.mjs" "$adguard/package" "$adguard/lists" "${adguard_ids[@]}"
adguard_lists=""
for i in "${adguard_ids[@]::${#adguard_ids[@]}-1}"; do adguard_lists+="$adguard/lists/adguard-$i.txt "; done
adguard_held=$adguard/lists/adguard-7.txt

# id | name | lists | list held back
sets=(
  "el-ep|EasyList + EasyPrivacy|$easylist $easyprivacy|"
  "el-ep-urlhaus|EasyList + EasyPrivacy + URLhaus|$easylist $easyprivacy $urlhaus|"
  "adguard|AdGuard lists (15, Japanese held back)|$adguard_lists|$adguard_held"
)
only=${KELVARIN_FILTER_SETS:-}
requests=$scratch/requests.tsv
first=1
for entry in "${sets[@]}"; do
  IFS='|' read -r id name lists held <<< "$entry"
  [[ -n "$only" && " $only " != *" $id "* ]] && continue
  dir=$scratch/$id
  mkdir -p "$dir"
  args=(--set "$name" --json-out "$dir/kelvarin.json" --decisions-out "$dir/kelvarin.decisions.new")
  for l in $lists; do args+=(--list "$l"); done
  [[ -n "$held" ]] && args+=(--hold-back "$held")
  # The EasyList sets share one request set, made from the first set's
  # lists; the AdGuard set makes its own from its lists but the held one.
  set_requests=$requests
  if [[ -n "$held" ]]; then
    set_requests=$dir/requests.tsv
    args+=(--requests-out "$set_requests")
  elif (( first )); then args+=(--requests-out "$requests"); first=0
  else args+=(--requests-in "$requests"); fi
  [[ -f "$dir/kelvarin.decisions" ]] && args+=(--baseline "$dir/kelvarin.decisions")
  "$bin" "${args[@]}"
  mv "$dir/kelvarin.decisions.new" "$dir/kelvarin.decisions"
  for peer in ubo ghostery; do
    # shellcheck disable=SC2086
    # A peer that has not finished in 15 minutes is stopped and the run fails.
    (cd "$scratch" && timeout 900 node --expose-gc peers.mjs "$peer" "$set_requests" "$dir/$peer.decisions" $lists $held > "$dir/$peer.json")
  done
  (cd "$dir" && node "$scratch/compare.mjs" "$set_requests" kelvarin.json kelvarin.decisions \
     ubo.json ubo.decisions ghostery.json ghostery.decisions)
  echo
done
