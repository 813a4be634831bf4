#!/usr/bin/env bash
# Configures (once) and builds the tree. KELVARIN_SANITIZE=1 builds with
# ASan and UBSan in a folder of its own, KELVARIN_SANITIZE=thread with TSan.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ "${KELVARIN_SANITIZE:-0}" == "thread" ]]; then
  dir="$top/build/tsan"
  extra=(-DKELVARIN_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
elif [[ "${KELVARIN_SANITIZE:-0}" == "1" ]]; then
  dir="$top/build/sanitize"
  extra=(-DKELVARIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
else
  dir="$top/build/release"
  extra=(-DCMAKE_BUILD_TYPE=Release)
fi
if [[ ! -f "$dir/build.ninja" ]]; then
  cmake -S "$top" -B "$dir" -G Ninja "${extra[@]}" >/dev/null
fi
# The build talks on stderr: stdout carries only the folder, for the callers.
cmake --build "$dir" --parallel "$(nproc)" "$@" >&2
echo "$dir"
