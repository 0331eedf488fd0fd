#!/usr/bin/env bash
# Idle memory and time to map of the window on the dashboard with 1 and with 20 servers, next to a plain GTK window
# with an empty WebKit page (window-reference). Prints figures only.
# Usage: bench_window.sh BUILD_DIR [APP]. APP (default BUILD_DIR/kestrune-console) lets the same run measure an
# older build. Runs under its own Xvfb and session bus; the servers point at a test sshd it starts.
# Memory: PSS and USS summed over the process and its descendants (the WebKit processes; ssh clients left out), after
# KC_BENCH_WINDOW_SETTLE seconds (10) on the page. Time to map: from the start of the process until X maps its
# window, seen by window-map-watch for both programs. Each figure is the median of 3 runs after one warm-up run.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
app="${2:-$build/kestrune-console}"
if [ -z "${KC_BENCH_WINDOW_INNER:-}" ]; then
  exec env KC_BENCH_WINDOW_INNER=1 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$build" "$app" \
    2> >(grep -v -e dbus-daemon -e atspi -e SpiRegistry >&2)
fi
watch="$build/bench/window/window-map-watch"
ref="$build/bench/window/window-reference"
for f in "$watch" "$ref" "$app" "$build/kc-call"; do
  [ -x "$f" ] || { echo "bench_window: $f is missing (build first)"; exit 1; }
done
settle="${KC_BENCH_WINDOW_SETTLE:-10}"
work="$(mktemp -d /tmp/kc-bench-win.XXXXXX)"
envf="$work/sshd.env"
"$root/scripts/test-sshd" start >"$envf" || { echo "bench_window: the test sshd did not start"; exit 1; }
set -a; . "$envf"; set +a
cleanup() {
  for d in "$work"/*/tmp; do
    for s in "$d/vl-$(id -u)"/vl_*; do
      [ -S "$s" ] && ssh -o ControlPath="$s" -O exit -- "$KC_TEST_SSH_USER@$KC_TEST_SSH_HOST" >/dev/null 2>&1
    done
  done
  "$root/scripts/test-sshd" stop "$envf" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

# Memory in KiB of a process and its descendants, ssh clients left out: "PSS USS". PSS shares a page among all
# the processes that map it, other programs' WebKit processes included, so USS (pages of one process alone)
# is printed beside it as the figure that does not move with what else runs on the machine.
tree_mem() {
  local pids
  pids=$(cat /proc/[0-9]*/stat 2>/dev/null | awk -v root="$1" '
    { i = index($0, " ("); j = 0; for (k = length($0); k > 0; k--) if (substr($0, k, 2) == ") ") { j = k; break }
      pid = substr($0, 1, i - 1); comm[pid] = substr($0, i + 2, j - i - 2); split(substr($0, j + 2), f, " ")
      n[f[2]] = n[f[2]] " " pid }
    function walk(p,   k, c, i) {
      if (comm[p] != "ssh") print p
      k = split(n[p], c, " "); for (i = 1; i <= k; i++) walk(c[i])
    }
    END { walk(root) }')
  for p in $pids; do cat "/proc/$p/smaps_rollup" 2>/dev/null; done |
    awk '/^Pss:/ {pss += $2} /^Private_(Clean|Dirty):/ {uss += $2} END {print pss + 0, uss + 0}'
}

# One run: prints "MAP_MS PSS_KIB USS_KIB". $1 config folder, $2 title, $3 seconds on the page, then the command.
run_once() {
  local d="$1" title="$2" stay="$3"; shift 3
  local out="$d/watch.out" pid ms mem
  : >"$out"
  env HOME="$d/home" XDG_DATA_HOME="$d/data" XDG_CONFIG_HOME="$d/config" XDG_CACHE_HOME="$d/cache" TMPDIR="$d/tmp" \
    "$watch" "$title" 60 "$@" >"$out" 2>>"$d/log" &
  local watcher=$!
  for _ in $(seq 1 700); do [ -s "$out" ] && break; sleep 0.1; done
  read -r pid ms <"$out"
  sleep "$stay"
  mem=$(tree_mem "$pid")
  if [ -n "${shot:-}" ]; then import -window root "$shot" 2>/dev/null; fi
  kill "$pid" 2>/dev/null
  wait "$watcher" 2>/dev/null
  echo "$ms $mem"
}

server_json() {
  printf '{"server":{"id":"%s","name":"%s","host":"%s","port":%s,"username":"%s","auth_type":"private_key","key_path":"%s","group_name":null,"color_tag":null,"pinned":false,"os_type":null,"created_at":"2026-01-01T00:00:00Z","last_accessed_at":null}}' \
    "$1" "$2" "$KC_TEST_SSH_HOST" "$KC_TEST_SSH_PORT" "$KC_TEST_SSH_USER" "$KC_TEST_SSH_KEY"
}

shots="$build/screenshots"; mkdir -p "$shots"
names=(reference reference-nc app1 app20)
labels=("empty page, WebKit's compositing" "empty page, drawn as the window" "window, dashboard, 1 server" \
        "window, dashboard, 20 servers")
for c in "${names[@]}"; do
  mkdir -p "$work/$c/home" "$work/$c/data" "$work/$c/config" "$work/$c/cache" "$work/$c/tmp"
done
for n in 1 20; do
  d="$work/app$n"
  for k in $(seq 1 "$n"); do
    env HOME="$d/home" XDG_CONFIG_HOME="$d/config" TMPDIR="$d/tmp" "$build/kc-call" \
      --data-dir "$d/data/com.velmora.desktop" save_server "$(server_json "s$k" "server-$k")" >/dev/null
  done
done
launch() { # $1 config, $2 seconds on the page
  case "$1" in
    reference) run_once "$work/$1" "Window Reference" "$2" "$ref" "Window Reference" ;;
    # The window draws without compositing (hardware-acceleration policy NEVER); this empty page draws the same.
    reference-nc) run_once "$work/$1" "Window Reference" "$2" "$ref" "Window Reference" --no-compositing ;;
    app*) run_once "$work/$1" "Kestrune Console" "$2" "$app" --non-unique ;;
  esac
}

# One warm-up run each (caches, the shared ssh connection), then the runs interleaved, so that whatever else
# the machine does weighs on every configuration alike.
runs="${KC_BENCH_WINDOW_RUNS:-3}"
for c in "${names[@]}"; do launch "$c" 3 >/dev/null; done
for k in $(seq 1 "$runs"); do
  for c in "${names[@]}"; do
    shot=""; [ "$k" = "$runs" ] && shot="$shots/bench-window-$c.png"
    launch "$c" "$settle" >>"$work/$c/runs"
  done
done
median() { sort -n | sed -n "$(( (runs + 1) / 2 ))p"; }
col() { awk -v c="$2" '{print $c}' "$work/$1/runs" | median; }
# Each row against the empty page drawn the same way as the window (the like-for-like figure), and in brackets
# against the empty page with WebKit's default compositing.
ref_ms=$(col reference-nc 1); ref_pss=$(col reference-nc 2); ref_uss=$(col reference-nc 3)
comp_pss=$(col reference 2); comp_uss=$(col reference 3)
for i in "${!names[@]}"; do
  c=${names[$i]}; ms=$(col "$c" 1); pss=$(col "$c" 2); uss=$(col "$c" 3)
  printf '%-31s PSS %5.1f MiB %.2fx (%.2fx)  USS %5.1f MiB %.2fx (%.2fx)  map %4.0f ms %.2fx\n' "${labels[$i]}" \
    "$(echo "$pss / 1024" | bc -l)" "$(echo "$pss / $ref_pss" | bc -l)" "$(echo "$pss / $comp_pss" | bc -l)" \
    "$(echo "$uss / 1024" | bc -l)" "$(echo "$uss / $ref_uss" | bc -l)" "$(echo "$uss / $comp_uss" | bc -l)" \
    "$ms" "$(echo "$ms / $ref_ms" | bc -l)"
done
echo "(ratios: to the empty page drawn as the window, without compositing; in brackets, to the empty page with"
echo " WebKit's default compositing)"
echo "(median of $runs runs, $settle s on the page; goal for the window: <= 1.1x the empty page in PSS and time to map)"
