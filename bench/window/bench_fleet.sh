#!/usr/bin/env bash
# Stalls, frame times, idle CPU and the time a workspace takes to read Connected, with 1, 100 and 300 saved servers
# (tests/e2e/bench-fleet.js), under its own Xvfb and session bus, against a test sshd it starts. Prints figures only.
# Usage: bench_fleet.sh BUILD_DIR [OLDER_BUILD_DIR]: with a second build, its rows are printed first, as "before".
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
before="${2:-${KC_BENCH_FLEET_BEFORE:-}}"
if [ ! -d "$root/tests/e2e/node_modules" ] || ! command -v xvfb-run >/dev/null; then
  echo "bench_fleet: tests/e2e/node_modules or xvfb-run missing; left out"; exit 0
fi
[ -x "$build/kestrune-console" ] || { echo "bench_fleet: $build/kestrune-console is missing (build first)"; exit 0; }
envf="$(mktemp)"
"$root/scripts/test-sshd" start >"$envf" || { echo "bench_fleet: the test sshd did not start"; rm -f "$envf"; exit 0; }
trap '"$root/scripts/test-sshd" stop "$envf" >/dev/null 2>&1; rm -f "$envf"' EXIT
set -a; . "$envf"; set +a
run() { # $1 build dir, $2 label
  ( cd "$root/tests/e2e" && KC_BUILD_DIR="$1" KC_BENCH_FLEET_LABEL="$2" \
      xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench-fleet.js 2>&1 |
      grep -v -e dbus-daemon -e atspi -e SpiRegistry )
}
if [ -n "$before" ]; then run "$before" "before"; run "$build" "after"; else run "$build" "this build"; fi
echo "(stalls: a 5 ms page timer arriving that much late; frames: requestAnimationFrame intervals; idle CPU: the"
echo " application and its WebKit processes, ssh left out; workspace: a sidebar click until it reads Connected; one"
echo " in ten servers refuses; the window draws as shipped, without compositing; load average: $(cut -d' ' -f1-3 /proc/loadavg))"
