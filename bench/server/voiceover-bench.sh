#!/usr/bin/env bash
# The time of one hosted voiceover of a 60-second script (about 150 words, asked to last
# 60 s): POST /ai/voiceover on a local ombrix-server, against the same words spoken by
# the espeak-ng command to a WAV file and encoded to MP3 by ffmpeg (libmp3lame, 64 kb/s
# mono) in the same run. Runs on all cores and on two (the service and the reference
# under `taskset -c 0,1`), unless one is named; each figure is the median of N runs.
#
#   bench/server/voiceover-bench.sh [BUILD_DIR] [--all-cores | --two-cores] [--runs N]
#
# Lines: `load: …` (uptime), then per core setting
#   cores: …
#   voiceover ours MS ms | espeak-ng+ffmpeg MS ms | ratio R | audio S s
set -euo pipefail

build="build"
settings=(all two)
runs=5
while [ $# -gt 0 ]; do
  case "$1" in
    --all-cores) settings=(all) ;;
    --two-cores) settings=(two) ;;
    --runs) runs="$2"; shift ;;
    *) build="$1" ;;
  esac
  shift
done
server="$build/bin/ombrix-server"
[[ -x "$server" ]] || { echo "missing $server (build the ombrix-server target)" >&2; exit 2; }
for tool in curl jq espeak-ng ffmpeg ffprobe taskset python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps installs it)" >&2; exit 2; }
done
here="$(cd "$(dirname "$0")" && pwd)"
ANON_KEY="$(grep -o 'kDefaultAnonKey = "[^"]*"' "$here/../../src/server/config/ServerConfig.h" | sed 's/.*"\(.*\)"/\1/')"

WORK="$(mktemp -d)"
service_pid=""
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

script="Open the editor and pick the take you recorded this morning. Drag the left edge of the first clip to trim \
the silence at the start, then press Space to play it back. When the pointer reaches the toolbar, add a zoom so \
the menu fills the frame, and let it ease out as the dialog opens. Type a title for the share, choose who may \
comment, and press Share. The link is copied at once, and the page plays in any browser while the upload \
finishes. Viewers can leave a note at any moment of the video, and you see each one beside the timeline. If \
something changes next week, record the new step, append it to the same share, and everyone with the link sees \
the new version without a second message. That is the whole walkthrough, from a rough take to a link your team \
can watch in under a minute."
body="$(jq -cn --arg text "$script" '{voice_id: "EXAVITQu4vr4xnSDxMaL", text: $text, duration_seconds: 60,
  length: "default", audience: "technical", style: "default"}')"

now_ms() { date +%s%3N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo "load: $(uptime)"
for setting in "${settings[@]}"; do
  if [ "$setting" = two ]; then pin="taskset -c 0,1"; echo "cores: two (taskset -c 0,1)"
  else pin=""; echo "cores: all ($(nproc))"; fi
  rm -rf "$WORK/data"; mkdir -p "$WORK/data"
  $pin "$server" --port 0 --data "$WORK/data" > "$WORK/out" 2> "$WORK/log" &
  service_pid=$!
  for _ in $(seq 300); do
    grep -q '^listening on ' "$WORK/out" 2>/dev/null && break
    kill -0 "$service_pid" 2>/dev/null || { echo "ombrix-server ended: $(cat "$WORK/log")" >&2; exit 1; }
    sleep 0.1
  done
  base="$(sed -n 's/^listening on //p' "$WORK/out")"
  token="$(curl -sf -H "apikey: $ANON_KEY" -H 'Content-Type: application/json' \
    -d '{"email":"bench@example.com","password":"horse-battery-1"}' "$base/auth/v1/signup" | jq -r .access_token)"

  ours=(); reference=()
  for _ in $(seq "$runs"); do
    start=$(now_ms)
    curl -sf -H "Authorization: Bearer $token" -H 'Content-Type: application/json' -d "$body" \
      "$base/ai/voiceover" > "$WORK/reply.json"
    ours+=($(( $(now_ms) - start )))
    start=$(now_ms)
    $pin espeak-ng -v en-us+f3 -w "$WORK/ref.wav" "$script"
    $pin ffmpeg -loglevel error -y -i "$WORK/ref.wav" -ac 1 -c:a libmp3lame -b:a 64k "$WORK/ref.mp3"
    reference+=($(( $(now_ms) - start )))
  done
  jq -r .audio_base64 "$WORK/reply.json" | base64 -d > "$WORK/ours.mp3"
  seconds="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$WORK/ours.mp3")"
  ours_ms="$(printf '%s\n' "${ours[@]}" | median)"
  reference_ms="$(printf '%s\n' "${reference[@]}" | median)"
  ratio="$(python3 -c "print(f'{$ours_ms / max($reference_ms, 1):.2f}')")"
  echo "voiceover ours ${ours_ms} ms | espeak-ng+ffmpeg ${reference_ms} ms | ratio ${ratio} | audio ${seconds} s"
  kill -TERM "$service_pid"; wait "$service_pid" || true; service_pid=""
done
