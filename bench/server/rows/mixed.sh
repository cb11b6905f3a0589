# The mixed load, sourced by bench/server/server-bench.sh with the service running; only
# with OMBRIX_BENCH_MIXED=1 (it writes some GiB and runs for twice --seconds):
#   500 share-page viewers seeking in a 64 MiB video with Range requests of 64 KiB (wrk),
#   50 open editors polling the video's edit document (wrk, signed in), and 20 uploads of
#   UPLOAD_MIB MiB (default 200) at once, each uploader sending its file again and again
#   through its signed target, all for --seconds; then the same load against an nginx of
#   its own serving copies of the same files and taking the uploads by WebDAV PUT.
# Lines: "mixed viewers|editors|uploads ours … | nginx … | ratio R" and any error count
# (there must be none); the service's RSS is the run's peak-rss line.

if [ "${OMBRIX_BENCH_MIXED:-0}" = 1 ]; then
  upload_mib="${UPLOAD_MIB:-200}"
  mixed="$WORK/mixed"
  mkdir -p "$mixed/nginx/html/up" "$mixed/nginx/temp"
  head -c $((64 * 1024 * 1024)) /dev/urandom > "$mixed/video.mp4"
  head -c $((upload_mib * 1024 * 1024)) /dev/urandom > "$mixed/upload.mp4"
  cp "$mixed/video.mp4" "$mixed/nginx/html/video.mp4"
  printf '%s\n' "bench-password-1" | admin users add "mixed@example.com" >/dev/null
  mixed_port="$(free_port)"
  cat > "$mixed/nginx/nginx.conf" <<EOF
user $(id -un);
worker_processes $workers;
pid $mixed/nginx/nginx.pid;
error_log $mixed/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $mixed/nginx/temp/body;
  proxy_temp_path $mixed/nginx/temp/proxy;
  fastcgi_temp_path $mixed/nginx/temp/fastcgi;
  uwsgi_temp_path $mixed/nginx/temp/uwsgi;
  scgi_temp_path $mixed/nginx/temp/scgi;
  keepalive_requests 1000000;
  client_max_body_size 0;
  server {
    listen 127.0.0.1:$mixed_port;
    root $mixed/nginx/html;
    location /up/ { dav_methods PUT; create_full_put_path on; }
  }
}
EOF
  chmod -R a+rwX "$mixed"
  $pin nginx -p "$mixed/nginx" -e "$mixed/nginx/error.log" -c "$mixed/nginx/nginx.conf"
  python3 - "$BASE" "$ANON_KEY" "http://127.0.0.1:$mixed_port" "$mixed" "$seconds" "$WRK_PIN" <<'PY'
import http.client, json, os, re, shlex, statistics, subprocess, sys, threading, time, urllib.parse, urllib.request

base, key, nginx, folder, seconds, wrk_pin = sys.argv[1:7]
seconds = int(seconds)
video = os.path.join(folder, "video.mp4")
upload = os.path.join(folder, "upload.mp4")
video_bytes = os.path.getsize(video)
upload_bytes = os.path.getsize(upload)

def call(url, body=None, headers=None):
    request = urllib.request.Request(url, body, headers or {})
    return json.load(urllib.request.urlopen(request, timeout=600))

for _ in range(100):
    try:
        urllib.request.urlopen(nginx + "/video.mp4", timeout=5).read(1)
        break
    except Exception:
        time.sleep(0.1)

token = call(base + "/auth/v1/token?grant_type=password",
             json.dumps({"email": "mixed@example.com", "password": "bench-password-1"}).encode(),
             {"apikey": key, "Content-Type": "application/json"})["access_token"]
auth = {"Authorization": "Bearer " + token, "Content-Type": "application/json"}
auth_header = "Authorization: Bearer " + token

def start(size):
    return call(base + "/videos/hosted-share/direct-upload", json.dumps({
        "title": "Mixed", "duration_seconds": 60, "width": 1920, "height": 1080, "frame_rate": 30,
        "source_kind": "import", "export_kind": "web1080", "permission": "view",
        "filename": "Ombrix-share.mp4", "content_type": "video/mp4", "size_bytes": size}).encode(), auth)

def put_file(url, path, multipart):
    parts = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=600)
    target = parts.path + ("?" + parts.query if parts.query else "")
    head = (b"--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"v.mp4\"\r\n"
            b"Content-Type: video/mp4\r\n\r\n") if multipart else b""
    tail = b"\r\n--B--\r\n" if multipart else b""
    size = os.path.getsize(path)
    def body():
        yield head
        with open(path, "rb") as f:
            while True:
                block = f.read(1 << 20)
                if not block:
                    break
                yield block
        yield tail
    headers = {"Content-Length": str(len(head) + size + len(tail))}
    if multipart:
        headers["Content-Type"] = "multipart/form-data; boundary=B"
    connection.request("PUT", target, body=body(), headers=headers, encode_chunked=False)
    reply = connection.getresponse()
    reply.read()
    connection.close()
    return reply.status

# The share the viewers watch and the editors poll.
targets = start(video_bytes)
assert put_file(targets["video"]["signed_url"], video, True) == 200
share = call(base + "/videos/hosted-share/direct-upload/%s/complete" % targets["upload_id"], b"{}", auth)
video_path = urllib.parse.urlsplit(share["video_url"]).path
document_path = "/videos/%s/edit" % share["video_id"]
params = {"inset": 0.05, "trim_start": 1.5, "show_cursor_ring": True,
          "zoom_regions": [{"start": i * 2.0, "end": i * 2.0 + 1.5, "scale": 2.0} for i in range(20)]}
call(base + document_path, json.dumps({"params": params}).encode(), auth)
with open(os.path.join(folder, "nginx/html/document.json"), "wb") as f:
    f.write(urllib.request.urlopen(urllib.request.Request(base + document_path, headers=auth)).read())
upload_targets = [start(upload_bytes)["video"]["signed_url"] for _ in range(20)]

with open(os.path.join(folder, "ranges.lua"), "w") as f:
    f.write("math.randomseed(os.time())\nrequest = function()\n"
            "  local first = math.random(0, %d - 65536)\n"
            "  return wrk.format(\"GET\", nil, { [\"Range\"] = \"bytes=\" .. first .. \"-\" .. (first + 65535) })\n"
            "end\n" % video_bytes)

def ms(value):
    number = float(re.match(r"[\d.]+", value).group())
    return number / 1000 if value.endswith("us") else number * 1000 if value.endswith("s") and not value.endswith("ms") else number

def wrk(url, connections, extra, out):
    command = shlex.split(wrk_pin) + ["wrk", "-t", "4", "-c", str(connections), "-d", "%ds" % seconds,
                                      "--timeout", "30s", "--latency"] + extra + [url]
    text = subprocess.run(command, capture_output=True, text=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
    p99 = ms(re.search(r"^\s+99%\s+(\S+)", text, re.M).group(1))
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
    errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
    out.update(rps=rps, p99=p99, bad=int(bad.group(1)) if bad else 0,
               socket=sum(map(int, errors.groups())) if errors else 0)

def uploads(urls, multipart, out):
    times, failures = [], []
    deadline = time.monotonic() + seconds
    def uploader(url):
        while time.monotonic() < deadline:
            started = time.monotonic()
            status = put_file(url, upload, multipart)
            (times if 200 <= status < 300 else failures).append((time.monotonic() - started) * 1000)
    threads = [threading.Thread(target=uploader, args=(url,)) for url in urls]
    for t in threads: t.start()
    for t in threads: t.join()
    ordered = sorted(times)
    out.update(count=len(times), bad=len(failures),
               mibps=len(times) * upload_bytes / (1 << 20) / seconds,
               p99=ordered[min(len(ordered) - 1, int(round(0.99 * (len(ordered) - 1))))] if ordered else 0)

def run(origin, video_url, document_url, upload_urls, multipart):
    viewers, editors, sent = {}, {}, {}
    work = [threading.Thread(target=wrk, args=(video_url, 500, ["-s", os.path.join(folder, "ranges.lua")], viewers)),
            threading.Thread(target=wrk, args=(document_url, 50, ["-H", auth_header], editors)),
            threading.Thread(target=uploads, args=(upload_urls, multipart, sent))]
    for t in work: t.start()
    for t in work: t.join()
    return viewers, editors, sent

ours = run(base, base + video_path, base + document_path, upload_targets, True)
ref = run(nginx, nginx + "/video.mp4", nginx + "/document.json", ["%s/up/%d.bin" % (nginx, i) for i in range(20)], False)
for name, index in (("viewers (500, 64 KiB ranges)", 0), ("editors (50, edit document)", 1)):
    a, b = ours[index], ref[index]
    print("mixed %s ours %d rps p99 %.1f ms errors %d | nginx %d rps p99 %.1f ms errors %d | ratio %.2f"
          % (name, a["rps"], a["p99"], a["bad"] + a["socket"], b["rps"], b["p99"], b["bad"] + b["socket"],
             a["rps"] / b["rps"] if b["rps"] else 0))
a, b = ours[2], ref[2]
print("mixed uploads (20 x %d MiB) ours %d done %.0f MiB/s p99 %.0f ms errors %d | nginx %d done %.0f MiB/s p99 %.0f ms errors %d | ratio %.2f"
      % (upload_bytes >> 20, a["count"], a["mibps"], a["p99"], a["bad"], b["count"], b["mibps"], b["p99"], b["bad"],
         a["mibps"] / b["mibps"] if b["mibps"] else 0))
PY
  kill "$(cat "$mixed/nginx/nginx.pid")"
  rm -rf "$mixed"
fi
