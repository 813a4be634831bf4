#!/usr/bin/env bash
# Whether our own C and C++ sources are laid out as .clang-format says.
# Lists each file that differs and exits 1; with --fix rewrites them instead.
# The build folders, benchmark output and test data (data/, corpus/) are not
# ours to lay out.
# clang-format 14 is the one we format with: other versions lay the same
# code out differently, so another one is refused rather than trusted.
# Usage: check_format.sh [--fix] [top of the checkout]
set -euo pipefail
fix=0
if [[ "${1:-}" == "--fix" ]]; then
  fix=1
  shift
fi
top=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)

format=
for name in clang-format-14 clang-format; do
  if command -v "$name" >/dev/null; then
    format=$(command -v "$name")
    break
  fi
done
if [[ -z "$format" ]]; then
  echo "check_format: clang-format 14 is not installed (Debian package clang-format; ./test.sh installs it)" >&2
  exit 2
fi
if ! "$format" --version | grep -q 'version 14\.'; then
  echo "check_format: $("$format" --version) is not clang-format 14" >&2
  exit 2
fi

cd "$top"
mapfile -d '' files < <(find libs platform app bench \
  \( -name build -o -name 'build-*' -o -name data -o -name corpus -o -path bench/out \) -prune -o \
  -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print0 | sort -z)
if ((fix)); then
  printf '%s\0' "${files[@]}" | xargs -0 -n 20 -P "$(nproc)" "$format" -i --style=file
  exit 0
fi

# One line per file that would change; clang-format runs a few files at a
# time on every core.
differ=$(printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$(nproc)" sh -c \
  '"$0" --style=file "$1" | cmp -s - "$1" || echo "$1"' "$format" | sort)
if [[ -n "$differ" ]]; then
  echo "$differ"
  echo "check_format: $(wc -l <<<"$differ") of ${#files[@]} files are not laid out as .clang-format says;" \
    "scripts/check_format.sh --fix rewrites them" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files laid out as .clang-format says"
