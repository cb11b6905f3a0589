#!/usr/bin/env bash
# Export figures of one generated take, each a ratio to a reference timed in the same
# run: a 60 s 1080p30 take (screen-like moving content, a pointer track with clicks,
# two zooms, a wallpaper) exported as web1080 at 30 fps from empty caches, against a
# plain ffmpeg re-encode of the same "screen.mp4" at the export's encoder settings;
# then an unchanged re-export and a re-export after one click mark at 30.5 s, each
# against the full export; and the full export again from empty caches while the
# editor's background pre-render of the take (in another look) runs beside it,
# against the full export alone, and once more with that pre-render on a thread of
# normal priority (as it ran while it asked for Qt's low priority), the comparison.
# The pre-render starts 2 s before the export, on a take open long enough that the
# global pool's idle threads have gone (see bench_take_export).
#
#   bench/export-ratios.sh [BUILD_DIR] [--all-cores] [--caches-only|--floor-only] [--capture-take]
#                          [--with-sound] [--cores LIST]
#
# With --caches-only it stops after the unchanged and the one-click re-export and
# prints `full/ffmpeg`, `unchanged/full` and `segment/full` alone. With --floor-only
# it runs the full export and the floor cases below alone and prints their lines.
# With --capture-take the take's "screen.mp4" is encoded as a capture on these cores
# records it (its preset, bit rate and keyframe interval, from `bench_take_export
# --capture-settings`, with no reordered frames) instead of at ffmpeg's own keyframe interval (250 frames),
# so that a re-rendered segment decodes from a keyframe as near as a capture's.
# With --with-sound the take has sound: "screen.mp4" carries a recording's sound track
# (a tone over noise, AAC), a 10 s voice clip plays from 20 s and music plays under the
# whole take, so that every export mixes a soundtrack (the ffmpeg reference stays
# picture only); use it with --caches-only for the re-export rows of a take with sound.
#
# Then the export's cost against its floor: ffmpeg encoding the export's own frames
# (decoded beforehand into a raw file, untimed) at the export's settings, in wall time
# and in processor time, for web1080 at 30 fps, at the "maximum" quality (9 Mb/s) and
# at 60 fps; with the processor milliseconds per frame spent outside the encoder (ours
# less the floor's) and the export's peak RSS.
#
# Runs pinned to two cores (taskset -c 0,1, or the cores of --cores LIST, as "12,13")
# unless --all-cores is given. The last
# five lines are `full/ffmpeg R`, `unchanged/full R`, `segment/full R`,
# `beside-pre-render/full R` and `beside-unniced-pre-render/full R`; before them one
# line per floor case: `NAME ours/floor wall R processor R outside-encoder MS ms/frame
# peak-rss KIB`.
set -euo pipefail

build="build"
pin=(taskset -c 0,1)
caches_only=0
capture_take=0
floor_only=0
with_sound=0
cores_next=0
for arg in "$@"; do
  if (( cores_next )); then pin=(taskset -c "$arg"); cores_next=0; continue; fi
  case "$arg" in
    --cores) cores_next=1 ;;
    --all-cores) pin=() ;;
    --caches-only) caches_only=1 ;;
    --capture-take) capture_take=1 ;;
    --floor-only) floor_only=1 ;;
    --with-sound) with_sound=1 ;;
    *) build="$arg" ;;
  esac
done
tool="$build/bench/bench_take_export"
[[ -x "$tool" ]] || { echo "missing $tool (build the bench_take_export target)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
take="$work/take"
mkdir -p "$take" "$work/cache"
# Empty caches: the export caches live under the user cache folder.
export XDG_CACHE_HOME="$work/cache"
export QT_QPA_PLATFORM=offscreen

# Screen-like content: a still layout with a moving window and a moving block.
coding=(-c:v libx264 -preset veryfast -crf 20)
if (( capture_take )); then
  read -r cpreset cbitrate ckeyframes < <("${pin[@]}" "$tool" --capture-settings)
  coding=(-c:v libx264 -preset "$cpreset" -tune zerolatency -b:v "$cbitrate" -g "$ckeyframes")
  echo "take encoded as a capture: ${coding[*]}" >&2
fi
ffmpeg -hide_banner -loglevel error -f lavfi \
  -i "color=c=0xf4f4f2:s=1920x1080:r=30:d=60,drawbox=x=0:y=0:w=1920:h=56:color=0x2d2d30:t=fill,drawbox=x=80:y=120:w=520:h=880:color=0xe2e2e6:t=fill,drawbox=x='660+mod(t*90\,600)':y='160+mod(t*40\,300)':w=640:h=420:color=0x3b6fd8:t=fill,drawbox=x=700:y='620+mod(t*120\,300)':w=900:h=24:color=0x222222:t=fill" \
  "${coding[@]}" -pix_fmt yuv420p "$take/screen.mp4"
if (( with_sound )); then
  # The recording's sound, a voice and music, each its own AAC file.
  ffmpeg -hide_banner -loglevel error -i "$take/screen.mp4" -f lavfi \
    -i "sine=f=330:r=48000:d=60,volume=0.3[t];anoisesrc=r=48000:d=60:a=0.02[n];[t][n]amix=inputs=2:normalize=0[out0]" \
    -map 0:v -map 1:a -c:v copy -c:a aac -b:a 128k -ac 2 "$take/screen-sound.mp4"
  mv "$take/screen-sound.mp4" "$take/screen.mp4"
  ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=f=880:r=44100:d=10,volume=0.4" -c:a aac -b:a 96k "$take/voice.m4a"
  ffmpeg -hide_banner -loglevel error -f lavfi \
    -i "sine=f=220:r=44100:d=70[a];sine=f=277:r=44100:d=70[b];[a][b]amix=inputs=2:normalize=0,volume=0.2[out0]" \
    -c:a aac -b:a 128k -ac 2 "$take/music.m4a"
  "$tool" --generate-take "$take" --with-sound
else
  "$tool" --generate-take "$take"
fi

elapsed() { awk '/^elapsed:/ {print $2}' "$1"; }
processor() { awk '/^processor:/ {print $2}' "$1"; }
peak() { awk '/^peak rss:/ {print $3}' "$1"; }
# floor NAME: times ffmpeg encoding the frames of $work/NAME.mp4 at its own profile.
floor() {
  local name="$1" w h fps bitrate
  read -r w h < <(awk '/^profile:/ {split($2, s, "x"); print s[1], s[2]; exit}' "$work/$name.log")
  fps=$(awk '/^profile:/ {print $3; exit}' "$work/$name.log")
  bitrate=$(awk '/^profile:/ {print $5; exit}' "$work/$name.log")
  ffmpeg -hide_banner -loglevel error -y -i "$work/$name.mp4" -an -f rawvideo -pix_fmt yuv420p "$work/frames.yuv"
  local frames=$(( $(stat -c %s "$work/frames.yuv") / (w * h * 3 / 2) ))
  "${pin[@]}" /usr/bin/time -f '%e %U %S' -o "$work/floor-$name.time" ffmpeg -hide_banner -loglevel error -y \
    -f rawvideo -pix_fmt yuv420p -s "${w}x${h}" -r "$fps" -i "$work/frames.yuv" \
    -c:v libx264 -preset veryfast -b:v "$bitrate" -g $((2 * fps)) -pix_fmt yuv420p "$work/floor-$name.mp4"
  rm -f "$work/frames.yuv" "$work/floor-$name.mp4"
  read -r fwall fuser fsys < "$work/floor-$name.time"
  local fproc ours oursproc
  fproc=$(echo "$fuser + $fsys" | bc -l)
  ours=$(elapsed "$work/$name.log"); oursproc=$(processor "$work/$name.log")
  echo "floor $name: $fwall s, $fproc processor-s; ours $ours s, $oursproc processor-s, $frames frames" >&2
  printf '%s ours/floor wall %.3f processor %.3f outside-encoder %.1f ms/frame peak-rss %s\n' "$name" \
    "$(echo "$ours / $fwall" | bc -l)" "$(echo "$oursproc / $fproc" | bc -l)" \
    "$(echo "($oursproc - $fproc) * 1000 / $frames" | bc -l)" "$(peak "$work/$name.log")" >> "$work/floors"
}
served() { awk '/^served:/ {print $2, $3}' "$1"; }
run() { # NAME ARGS...
  local name="$1"; shift
  "${pin[@]}" "$tool" "$take" "$work/$name.mp4" --kind web1080 --fps 30 "$@" > "$work/$name.log"
  echo "$name: served $(served "$work/$name.log"), $(elapsed "$work/$name.log") s" >&2
}

# The floor cases, after the full export.
floors() {
  floor full
  mkdir -p "$work/cache-max" "$work/cache-60"
  XDG_CACHE_HOME="$work/cache-max" run maximum --quality maximum
  floor maximum
  XDG_CACHE_HOME="$work/cache-60" "${pin[@]}" "$tool" "$take" "$work/fps60.mp4" --kind web1080 --fps 60 > "$work/fps60.log"
  echo "fps60: $(elapsed "$work/fps60.log") s" >&2
  floor fps60
  cat "$work/floors"
}

run full
if (( floor_only )); then
  floors
  exit 0
fi
read -r _ fps _ bitrate _ < <(awk '/^profile:/ {print; exit}' "$work/full.log" | sed 's/^profile: //')
start=$(date +%s.%N)
"${pin[@]}" ffmpeg -hide_banner -loglevel error -y -i "$take/screen.mp4" -an \
  -c:v libx264 -preset veryfast -b:v "$bitrate" -g $((2 * fps)) -r "$fps" -pix_fmt yuv420p "$work/ffmpeg.mp4"
end=$(date +%s.%N)
reference=$(echo "$end - $start" | bc -l)
echo "ffmpeg: $reference s" >&2

run unchanged
run segment --edit-click 30.5
if (( caches_only )); then
  full=$(elapsed "$work/full.log")
  printf 'full/ffmpeg %.3f\n' "$(echo "$full / $reference" | bc -l)"
  printf 'unchanged/full %.4f\n' "$(echo "$(elapsed "$work/unchanged.log") / $full" | bc -l)"
  printf 'segment/full %.3f\n' "$(echo "$(elapsed "$work/segment.log") / $full" | bc -l)"
  exit 0
fi
mkdir -p "$work/cache-beside"
XDG_CACHE_HOME="$work/cache-beside" run beside --beside-pre-render 1
grep -q '^pre-render: running' "$work/beside.log" || echo "note: the pre-render ended before the export" >&2
grep -q '^niced pool threads: 0$' "$work/beside.log" || echo "note: pool threads ran niced beside the pre-render" >&2
mkdir -p "$work/cache-unniced"
XDG_CACHE_HOME="$work/cache-unniced" run unniced --beside-pre-render unniced
grep -q '^pre-render: running' "$work/unniced.log" || echo "note: the unniced pre-render ended before the export" >&2

floors

full=$(elapsed "$work/full.log")
printf 'full/ffmpeg %.3f\n' "$(echo "$full / $reference" | bc -l)"
printf 'unchanged/full %.4f\n' "$(echo "$(elapsed "$work/unchanged.log") / $full" | bc -l)"
printf 'segment/full %.3f\n' "$(echo "$(elapsed "$work/segment.log") / $full" | bc -l)"
printf 'beside-pre-render/full %.3f\n' "$(echo "$(elapsed "$work/beside.log") / $full" | bc -l)"
printf 'beside-unniced-pre-render/full %.3f\n' "$(echo "$(elapsed "$work/unniced.log") / $full" | bc -l)"
