#!/usr/bin/env bash
# Runs bench-ui's accessibility frames inside a session bus of their own with
# an accessibility bus and no assistive tool, so the bridge's variant runs.
# Usage: bench/ui/run_a11y.sh [build/release/bench/ui/bench-ui]
set -euo pipefail
bench=$(realpath "${1:-build/release/bench/ui/bench-ui}")
launcher=/usr/libexec/at-spi-bus-launcher
exec dbus-run-session -- bash -c "
  env -u DISPLAY $launcher --launch-immediately & launcher=\$!
  for i in \$(seq 50); do
    gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner org.a11y.Bus 2>/dev/null | grep -q true && break
    sleep 0.1
  done
  '$bench' --benchmark_filter=AccessibilityFrame --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
  kill \$launcher"
