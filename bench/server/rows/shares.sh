# Rows of shared videos, sourced by bench/server/server-bench.sh with the service running:
#   "GET video, 1 MiB ranges, 200 clients"  a 64 MiB shared video read in Range requests of
#        1 MiB at random offsets by 200 keep-alive clients (wrk), against nginx serving the
#        same file from its own folder, with the same requests, in the same run.

video_bytes=$((64 * 1024 * 1024))
head -c "$video_bytes" /dev/urandom > "$WORK/share-video.mp4"
cp "$WORK/share-video.mp4" "$WORK/nginx/html/video.mp4"
chmod a+r "$WORK/nginx/html/video.mp4"
printf '%s\n' "bench-password-1" | admin users add "sharer@example.com" >/dev/null
token="$(python3 - "$BASE" "$ANON_KEY" <<'PY'
import json, sys, urllib.request
base, key = sys.argv[1:3]
body = json.dumps({"email": "sharer@example.com", "password": "bench-password-1"}).encode()
request = urllib.request.Request(base + "/auth/v1/token?grant_type=password", body,
                                 {"apikey": key, "Content-Type": "application/json"})
print(json.load(urllib.request.urlopen(request))["access_token"])
PY
)"
share="$(curl -sf -H "Authorization: Bearer $token" -F title=Bench -F duration_seconds=60.0 -F width=1920 \
  -F height=1080 -F source_kind=import -F export_kind=web1080 -F permission=view \
  -F "file=@$WORK/share-video.mp4;type=video/mp4" "$BASE/videos/hosted-share")"
video_path="$(python3 -c 'import json, sys, urllib.parse; print(urllib.parse.urlsplit(json.loads(sys.argv[1])["video_url"]).path)' "$share")"

cat > "$WORK/ranges.lua" <<LUA
math.randomseed(os.time())
request = function()
  local first = math.random(0, $video_bytes - 1048576)
  return wrk.format("GET", nil, { ["Range"] = "bytes=" .. first .. "-" .. (first + 1048575) })
end
LUA
saved_connections=$connections
connections=200
read -r ours_rps ours_p50 ours_p99 < <(wrk_run "$BASE$video_path" -s "$WORK/ranges.lua")
read -r ref_rps ref_p50 ref_p99 < <(wrk_run "http://127.0.0.1:$nginx_port/video.mp4" -s "$WORK/ranges.lua")
connections=$saved_connections
awk -v a="$ours_rps" -v b="$ours_p50" -v c="$ours_p99" -v d="$ref_rps" -v e="$ref_p50" -v f="$ref_p99" \
  'BEGIN { printf "GET video, 1 MiB ranges, 200 clients ours %d rps (%.0f MiB/s) p50 %.3f ms p99 %.3f ms | nginx %d rps (%.0f MiB/s) p50 %.3f ms p99 %.3f ms | ratio %.2f\n", a, a, b, c, d, d, e, f, (d > 0 ? a / d : 0) }'
