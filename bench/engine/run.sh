#!/usr/bin/env bash
# The engine benchmarks in one run: frame paths through the layer and bare
# (bench-engine), then the engine's own frame work (bench-engine-core:
# read_back_frame at 3840x2160 and the event queue under two producers).
# Usage: bench/engine/run.sh [build folder] [seconds]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$top/build/release}
seconds=${2:-5}
"$build/bench/engine/bench-engine" "$seconds"
echo
"$build/bench/engine/bench-engine-core" --benchmark_min_time=1
