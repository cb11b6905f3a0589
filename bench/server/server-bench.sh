#!/usr/bin/env bash
# ombrix-server under load, each figure a ratio to nginx serving a small static file in
# the same run: requests per second and latency (median, p99) of GET /health at 50
# concurrent keep-alive clients (wrk), then the rows that other parts of the service
# add (bench/server/rows/*.sh), and the service's peak RSS. Runs on all cores and on two
# (both servers under `taskset -c 0,1`, wrk on the next two cores), unless one is named.
#
#   bench/server/server-bench.sh [BUILD_DIR] [--all-cores | --two-cores] [--seconds N]
#
# Lines: `load: …` (uptime), then per core setting `cores: …` and one line per row:
#   ROW ours RPS rps p50 MS ms p99 MS ms | nginx RPS rps p50 MS ms p99 MS ms | ratio R
# where ratio is ours/nginx requests per second; last `peak-rss KIB`.
#
# Adding rows: a file bench/server/rows/NAME.sh is sourced after the /health row with
# the service running (only the NAMEs listed in OMBRIX_BENCH_ROWS, when it is set). It calls `row NAME PATH [wrk options…]` (wrk against the service
# at PATH beside nginx's static file) or prints its own lines; it may use
#   $BASE (the service's origin), $DATA (its data folder), $DATABASE (its --database),
#   $ANON_KEY (the built-in anonymous key), $WORK (a private scratch folder),
#   $WRK_PIN (the wrk pinning prefix), `admin ARGS…` (an ombrix-server subcommand on the
#   same data and database) and `wrk_run URL [options…]` (prints "RPS P50_MS P99_MS").
set -euo pipefail

build="build"
settings=(all two)
seconds=10
connections=50
while [ $# -gt 0 ]; do
  case "$1" in
    --all-cores) settings=(all) ;;
    --two-cores) settings=(two) ;;
    --seconds) seconds="$2"; shift ;;
    *) build="$1" ;;
  esac
  shift
done
server="$build/bin/ombrix-server"
[[ -x "$server" ]] || { echo "missing $server (build the ombrix-server target)" >&2; exit 2; }
for tool in wrk nginx taskset python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps installs it)" >&2; exit 2; }
done
here="$(cd "$(dirname "$0")" && pwd)"
server="$(cd "$(dirname "$server")" && pwd)/$(basename "$server")"

WORK="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -f "$WORK/nginx/nginx.pid" ] && kill "$(cat "$WORK/nginx/nginx.pid")" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# wrk_run URL [options…]: "RPS P50_MS P99_MS" of $connections clients for $seconds s.
wrk_run() {
  local url="$1"; shift
  local out
  out="$(${WRK_PIN} wrk -t 4 -c "$connections" -d "${seconds}s" --latency "$@" "$url")"
  awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /Requests\/sec:/ { rps = $2 }
    $1 == "50%" { p50 = ms($2) }
    $1 == "99%" { p99 = ms($2) }
    /Non-2xx or 3xx responses:/ { bad = $5 }
    END { if (bad > 0) printf "ERROR %d non-2xx replies\n", bad > "/dev/stderr"; printf "%.0f %.3f %.3f\n", rps, p50, p99 }
  ' <<< "$out"
}

# row NAME PATH [wrk options…]: the service at PATH against nginx's static file.
row() {
  local name="$1" path="$2"; shift 2
  read -r ours_rps ours_p50 ours_p99 < <(wrk_run "$BASE$path" "$@")
  read -r ref_rps ref_p50 ref_p99 < <(wrk_run "http://127.0.0.1:$nginx_port/health")
  awk -v n="$name" -v a="$ours_rps" -v b="$ours_p50" -v c="$ours_p99" -v d="$ref_rps" -v e="$ref_p50" -v f="$ref_p99" \
    'BEGIN { printf "%s ours %d rps p50 %.3f ms p99 %.3f ms | nginx %d rps p50 %.3f ms p99 %.3f ms | ratio %.2f\n", n, a, b, c, d, e, f, (d > 0 ? a / d : 0) }'
}

admin() { "$server" --data "$DATA" --database "$DATABASE" "$@"; }

start_nginx() {
  local pin_prefix="$1" workers="$2"
  mkdir -p "$WORK/nginx/html" "$WORK/nginx/temp"
  printf '{"status":"ok"}' > "$WORK/nginx/html/health"
  chmod -R a+rX "$WORK/nginx"
  chmod a+x "$WORK"
  nginx_port="$(free_port)"
  cat > "$WORK/nginx/nginx.conf" <<EOF
user $(id -un);
worker_processes $workers;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log $WORK/nginx/access.log;
  client_body_temp_path $WORK/nginx/temp/body;
  proxy_temp_path $WORK/nginx/temp/proxy;
  fastcgi_temp_path $WORK/nginx/temp/fastcgi;
  uwsgi_temp_path $WORK/nginx/temp/uwsgi;
  scgi_temp_path $WORK/nginx/temp/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    root $WORK/nginx/html;
    location = /health { default_type application/json; }
  }
}
EOF
  $pin_prefix nginx -p "$WORK/nginx" -e "$WORK/nginx/error.log" -c "$WORK/nginx/nginx.conf"
  for _ in $(seq 100); do
    python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=5)' \
      "http://127.0.0.1:$nginx_port/health" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "nginx did not start: $(cat "$WORK/nginx/error.log")" >&2
  exit 1
}

stop_nginx() {
  kill "$(cat "$WORK/nginx/nginx.pid")"
  for _ in $(seq 100); do [ -f "$WORK/nginx/nginx.pid" ] || break; sleep 0.1; done
}

start_service() {
  local pin_prefix="$1"
  DATA="$WORK/service/data"
  DATABASE="$DATA/ombrix.sqlite"
  mkdir -p "$WORK/service"
  $pin_prefix "$server" --port 0 --data "$DATA" --database "$DATABASE" ${OMBRIX_BENCH_SERVER_ARGS:-} \
    > "$WORK/service/out" 2> "$WORK/service/log" &
  service_pid=$!
  pids+=("$service_pid")
  for _ in $(seq 300); do
    grep -q '^listening on ' "$WORK/service/out" 2>/dev/null && break
    kill -0 "$service_pid" 2>/dev/null || { echo "ombrix-server ended: $(cat "$WORK/service/log")" >&2; exit 1; }
    sleep 0.1
  done
  BASE="$(sed -n 's/^listening on //p' "$WORK/service/out")"
  [ -n "$BASE" ] || { echo "ombrix-server did not report its port" >&2; exit 1; }
}

stop_service() {
  peak_kib="$(awk '/^VmHWM:/ {print $2}' "/proc/$service_pid/status")"
  kill -TERM "$service_pid"
  wait "$service_pid" || true
  pids=()
  rm -rf "$WORK/service"
}

ANON_KEY="$(grep -o 'kDefaultAnonKey = "[^"]*"' "$here/../../src/server/config/ServerConfig.h" | sed 's/.*"\(.*\)"/\1/')"
export BASE DATA DATABASE ANON_KEY WORK

echo "load: $(uptime)"
peak_all=0
for setting in "${settings[@]}"; do
  if [ "$setting" = two ]; then
    pin="taskset -c 0,1"
    WRK_PIN="taskset -c 2,3"
    workers=2
    echo "cores: two (servers under taskset -c 0,1, wrk under taskset -c 2,3)"
  else
    pin=""
    WRK_PIN=""
    workers=auto
    echo "cores: all ($(nproc))"
  fi
  start_nginx "$pin" "$workers"
  start_service "$pin"
  row "GET /health" /health
  for rows in "$here"/rows/*.sh; do
    [ -e "$rows" ] || continue
    [[ -z "${OMBRIX_BENCH_ROWS:-}" || " $OMBRIX_BENCH_ROWS " == *" $(basename "$rows" .sh) "* ]] || continue
    # shellcheck source=/dev/null
    source "$rows"
  done
  stop_service
  stop_nginx
  [ "$peak_kib" -gt "$peak_all" ] && peak_all="$peak_kib"
done
echo "peak-rss $peak_all KIB"
