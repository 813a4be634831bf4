#!/usr/bin/env bash
# Installs what the build, the browser and the tests need that is missing,
# builds and runs every test through CTest.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$top/scripts/install-deps.sh" --tests
dir=$("$top/scripts/build.sh" | tail -n 1)
cd "$dir"
ctest=(ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@")
if [[ -z "${DISPLAY:-}" ]]; then
  # Screen tests need an X server; Mesa's software renderer draws into it.
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "${ctest[@]}"
fi
exec "${ctest[@]}"
