#!/usr/bin/env bash
# Installs what is missing, builds (Release) and starts the browser.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/install-pam-service.sh"
dir=$("$top/scripts/build.sh" | tail -n 1)
exe="$dir/app/desktop/kelvarin"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$exe" "$@"
fi
exec "$exe" "$@"
