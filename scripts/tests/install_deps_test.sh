#!/usr/bin/env bash
# install-deps.sh as an ordinary user: sudo resets the environment, so the
# non-interactive front end must reach apt-get through sudo's command line,
# and the Chromium sandbox must be among the packages installed.
# sudo, id, dpkg-query and apt-get are stand-ins: no real package is touched.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
log="$stubs/apt.log"

cat >"$stubs/id" <<'STUB'
#!/bin/sh
echo 1000
STUB
cat >"$stubs/dpkg-query" <<'STUB'
#!/bin/sh
exit 1
STUB
# Like sudo's env_reset: the command sees none of the caller's variables.
cat >"$stubs/sudo" <<STUB
#!/bin/sh
exec env -i PATH="$stubs:/usr/bin:/bin" "\$@"
STUB
cat >"$stubs/apt-get" <<STUB
#!/bin/sh
echo "front=\${DEBIAN_FRONTEND:-unset} \$*" >>"$log"
STUB
chmod +x "$stubs"/*

unset DEBIAN_FRONTEND
PATH="$stubs:$PATH" "$top/scripts/install-deps.sh" >/dev/null

fail=0
[[ -s "$log" ]] || { echo "apt-get was never run"; exit 1; }
while read -r line; do
  if [[ "$line" != front=noninteractive* ]]; then
    echo "apt-get ran without the non-interactive front end: $line"
    fail=1
  fi
done <"$log"
if ! grep -q '^front=[^ ]* install .* chromium-sandbox\b' "$log"; then
  echo "chromium-sandbox is not installed with the other packages"
  fail=1
fi
exit "$fail"
