#!/usr/bin/env bash
# Builds and runs the download benchmark against nginx on loopback.
# Needs nginx, curl, aria2 and axel (scripts/packages.txt). Extra arguments
# go to the driver, e.g. --big-mib 256 --small-mib 50 --dir /var/tmp.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-$root/build/release}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench-downloads -j4
exec "$build/bench/downloads/bench-downloads" "$@"
