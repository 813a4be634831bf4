#!/usr/bin/env bash
# Installs what the browser needs that is missing, builds (Release) and
# starts the browser.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$top/scripts/install-deps.sh"
# The vault's login check needs the PAM service; printing the help does not.
wants_help=0
for a in "$@"; do [[ "$a" == --help ]] && wants_help=1; done
((wants_help)) || "$top/scripts/install-pam-service.sh"
dir=$("$top/scripts/build.sh" | tail -n 1)
exe="$dir/app/desktop/kelvarin"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  if ((!wants_help)); then
    echo "No display: the window opens on a virtual screen (Xvfb) that nobody can see;" \
         "only a picture taken with --screenshot PNG shows it." >&2
  fi
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$exe" "$@"
fi
exec "$exe" "$@"
