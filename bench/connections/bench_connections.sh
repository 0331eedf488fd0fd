#!/usr/bin/env bash
# Parallel first commands to one server: TCP connections opened (from the sshd log), answers and wall time,
# next to plain ssh with ControlMaster=auto; then the local CPU of one dashboard sweep. Prints figures only.
# Usage: bench_connections.sh BUILD_DIR [KC_CALL]. Starts its own test sshd, so its log counts only this run.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
kc_call="${2:-$build/kc-call}"
work="$(mktemp -d /tmp/kc-bench-conn.XXXXXX)"
envf="$work/sshd.env"
"$root/scripts/test-sshd" start >"$envf" || { echo "bench_connections: the test sshd did not start"; exit 1; }
set -a; . "$envf"; set +a
trap '"$root/scripts/test-sshd" stop "$envf" >/dev/null 2>&1; rm -rf "$work"' EXIT
log="$KC_TEST_SSH_LOG"
conns() { grep -c "Connection from" "$log"; }
now() { date +%s.%N; }
# The application's shared connection in a run's private TMPDIR, and ending every one there.
app_socket() { for s in "$1/tmp/vl-$(id -u)"/vl_*; do [ -S "$s" ] && { echo "$s"; return; }; done; }
end_app_masters() {
  for s in "$1/tmp/vl-$(id -u)"/vl_*; do
    [ -S "$s" ] && ssh -o ControlPath="$s" -O exit -- "$KC_TEST_SSH_USER@$KC_TEST_SSH_HOST" >/dev/null 2>&1
  done
}
server_json() {
  printf '{"server":{"id":"%s","name":"b","host":"%s","port":%s,"username":"%s","auth_type":"private_key","key_path":"%s","group_name":null,"color_tag":null,"pinned":false,"os_type":null,"created_at":"2026-01-01T00:00:00Z","last_accessed_at":null}}' \
    "$1" "$KC_TEST_SSH_HOST" "$KC_TEST_SSH_PORT" "$KC_TEST_SSH_USER" "$KC_TEST_SSH_KEY"
}

for n in 1 10 50; do
  d="$work/app$n"; mkdir -p "$d/tmp" "$d/home"
  run() { env HOME="$d/home" XDG_CONFIG_HOME="$d/config" TMPDIR="$d/tmp" "$kc_call" --data-dir "$d/data" "$@"; }
  run save_server "$(server_json s1)" >/dev/null
  for k in $(seq 1 "$n"); do echo "exec_ssh_command {\"serverId\":\"s1\",\"command\":\"echo $k\"}"; done >"$d/in"
  c0=$(conns); t0=$(now)
  run --stdin <"$d/in" >"$d/out"
  t1=$(now); c1=$(conns)
  ok=$(grep -c '"ok":true' "$d/out"); mux=$(grep -c "multiplexing" "$d/out")
  end_app_masters "$d"

  # The reference: n plain ssh clients started at once, each free to become the master.
  cm="$work/cm$n"; mkdir -p "$cm"
  opts=(-p "$KC_TEST_SSH_PORT" -i "$KC_TEST_SSH_KEY" -o BatchMode=yes -o StrictHostKeyChecking=accept-new
        -o UserKnownHostsFile="$cm/known" -o ControlMaster=auto -o ControlPath="$cm/%C" -o ControlPersist=10m)
  p0=$(conns); s0=$(now)
  for k in $(seq 1 "$n"); do ssh "${opts[@]}" -- "$KC_TEST_SSH_USER@$KC_TEST_SSH_HOST" "echo $k" >/dev/null 2>&1 & done
  wait
  s1=$(now); p1=$(conns)
  ssh "${opts[@]}" -O exit -- "$KC_TEST_SSH_USER@$KC_TEST_SSH_HOST" >/dev/null 2>&1
  printf 'N=%-3s app: %2d connection(s), %d/%d answers, %d with a multiplexing note, %.2f s | plain ssh ControlMaster=auto: %2d connection(s), %.2f s\n' \
    "$n" $((c1 - c0)) "$ok" "$n" "$mux" "$(echo "$t1 - $t0" | bc)" $((p1 - p0)) "$(echo "$s1 - $s0" | bc)"
done

# 50 commands at once against the same server with OpenSSH's stock limits (MaxSessions 10, MaxStartups
# 10:30:100): a second sshd on the test server's files.
stock="$work/stock"; mkdir -p "$stock"
sport=$(( KC_TEST_SSH_PORT + 1 ))
sed -e "s/^Port .*/Port $sport/" -e "s|^PidFile .*|PidFile $stock/sshd.pid|" -e "s/^MaxSessions .*/MaxSessions 10/" \
    -e "s/^MaxStartups .*/MaxStartups 10:30:100/" "$KC_TEST_SSH_DIR/sshd_config" >"$stock/sshd_config"
if "$(command -v sshd || echo /usr/sbin/sshd)" -f "$stock/sshd_config" -E "$stock/sshd.log"; then
  for _ in $(seq 1 100); do [ -s "$stock/sshd.pid" ] && break; sleep 0.02; done
  d="$work/stockapp"; mkdir -p "$d/tmp" "$d/home"
  run() { env HOME="$d/home" XDG_CONFIG_HOME="$d/config" TMPDIR="$d/tmp" "$kc_call" --data-dir "$d/data" "$@"; }
  run save_server "$(server_json s1 | sed "s/\"port\":$KC_TEST_SSH_PORT/\"port\":$sport/")" >/dev/null
  for k in $(seq 1 50); do echo "exec_ssh_command {\"serverId\":\"s1\",\"command\":\"sleep 0.2; echo $k\"}"; done >"$d/in"
  t0=$(now)
  run --stdin <"$d/in" >"$d/out"
  t1=$(now)
  printf '50 at once, stock session limits: %d/50 answers, %d connection(s), %.2f s (goal 50/50)\n' \
    "$(grep -c '"ok":true' "$d/out")" "$(grep -c "Connection from" "$stock/sshd.log")" "$(echo "$t1 - $t0" | bc)"
  end_app_masters "$d"
  kill "$(cat "$stock/sshd.pid")" 2>/dev/null
else
  echo "50 at once, stock session limits: the second sshd did not start"
fi

# Local CPU of a dashboard sweep (get_live_metrics and get_system_info together) per server, with the
# shared connection up; the figure is the process's CPU and its children's, less an idle run of the same length.
# Requests that overlap share one run of the probe, so each side is divided by the probes it ran: a stand-in
# lsblk (which the probe runs once) first on the server's PATH counts them, and the plain script runs it too.
d="$work/sweep"; mkdir -p "$d/tmp" "$d/home"
probes="$KC_TEST_SSH_HOME/kc-bench-probes"; : >"$probes"; chmod 666 "$probes" # written as the test user
real_lsblk=$(command -v lsblk || echo /bin/false)
printf '#!/bin/sh\necho >>%s\nexec %s "$@"\n' "$probes" "$real_lsblk" >"$KC_TEST_SSH_BIN/lsblk"
chmod 755 "$KC_TEST_SSH_BIN/lsblk"
run() { env HOME="$d/home" XDG_CONFIG_HOME="$d/config" TMPDIR="$d/tmp" "$kc_call" --data-dir "$d/data" "$@"; }
run save_server "$(server_json s1)" >/dev/null
run exec_ssh_command '{"serverId":"s1","command":"true"}' >/dev/null # the master is up
rounds=20
: >"$d/idle"; : >"$d/sweep"
for k in $(seq 1 $rounds); do
  echo "wait 150" >>"$d/idle"
  printf 'get_live_metrics {"serverId":"s1"}\nget_system_info {"serverId":"s1"}\nwait 150\n' >>"$d/sweep"
done
cpu() { /usr/bin/time -f "%U %S" -o "$d/t" "$@" >/dev/null; awk '{print $1 + $2}' "$d/t"; }
idle=$(cpu env HOME="$d/home" XDG_CONFIG_HOME="$d/config" TMPDIR="$d/tmp" "$kc_call" --data-dir "$d/data" --stdin <"$d/idle")
p0=$(wc -l <"$probes")
busy=$(cpu env HOME="$d/home" XDG_CONFIG_HOME="$d/config" TMPDIR="$d/tmp" "$kc_call" --data-dir "$d/data" --stdin <"$d/sweep")
p1=$(wc -l <"$probes")
sock="$(app_socket "$d")"
ref=$(cpu sh -c "for k in \$(seq 1 $rounds); do ssh -o ControlPath='$sock' -p $KC_TEST_SSH_PORT -- $KC_TEST_SSH_USER@$KC_TEST_SSH_HOST 'cat /proc/loadavg /proc/meminfo /proc/uptime; df -Pk /; uname -a; lsblk -b -d -n -o SIZE' >/dev/null; done")
p2=$(wc -l <"$probes")
app_probes=$((p1 - p0)); ref_probes=$((p2 - p1))
app_ms=$(echo "($busy - $idle) * 1000 / ($app_probes + ($app_probes == 0))" | bc -l)
ref_ms=$(echo "$ref * 1000 / ($ref_probes + ($ref_probes == 0))" | bc -l)
printf 'sweep CPU per probe run: app %.1f ms (%d probes for %d rounds) | plain ssh running one probe-sized script over the shared connection: %.1f ms (%d runs) | %.2fx (goal <= 1.1x)\n' \
  "$app_ms" "$app_probes" "$rounds" "$ref_ms" "$ref_probes" "$(echo "$app_ms / $ref_ms" | bc -l)"
end_app_masters "$d"
