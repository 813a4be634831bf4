#!/usr/bin/env bash
# Builds and runs the PDF benchmark beside mutool draw, pdftoppm and
# pdftotext (mupdf-tools, poppler-utils). The argument is the number of
# rounds (best of; default 3).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-$root/build/release}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench-viewers -j4
exec "$build/bench/viewers/bench-viewers" "$@"
