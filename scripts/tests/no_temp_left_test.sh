#!/usr/bin/env bash
# Runs a test binary's tests with a temp folder of their own and fails when
# they leave anything in it: what a test makes there, it removes.
# Usage: no_temp_left_test.sh TEST_BINARY GTEST_FILTER
set -euo pipefail
binary=${1:?test binary} filter=${2:?gtest filter}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
TMPDIR="$tmp" "$binary" --gtest_filter="$filter" --gtest_brief=1
left=$(cd "$tmp" && ls -A)
if [[ -n "$left" ]]; then
  echo "FAIL: the tests left in the temp folder:"
  (cd "$tmp" && ls -lA)
  exit 1
fi
echo "nothing left in the temp folder"
