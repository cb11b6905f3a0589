# A row of edit documents, sourced by bench/server/server-bench.sh with the service running:
#   "GET /videos/{id}/edit"  200 open editors, each on its own keep-alive connection,
#                            polling one video's edit document every 5 s (spread over the
#                            interval, as editors open at different times) for
#                            EDIT_POLL_SECONDS (default 60); median and p99 of every poll,
#                            beside the same clients polling nginx's static file of the
#                            same document; and the service's processor share over the
#                            run (its user and system time / wall time, 100% = one core).

edit_poll_seconds="${EDIT_POLL_SECONDS:-60}"
edit_password="bench-password-1"
printf '%s\n' "$edit_password" | admin users add "editor@example.com" >/dev/null

python3 - "$BASE" "$ANON_KEY" "$edit_password" "$DATABASE" "$WORK/nginx/html" > "$WORK/edit-token" <<'PY'
import http.client, json, sqlite3, sys, urllib.parse

base, key, password, database, html = sys.argv[1:6]
parts = urllib.parse.urlsplit(base)

def call(method, path, body=None, headers=None):
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=60)
    connection.request(method, path, body=body, headers=headers or {})
    reply = connection.getresponse()
    data = reply.read()
    connection.close()
    if reply.status // 100 != 2:
        raise SystemExit(f"{method} {path} answered {reply.status}: {data[:200]!r}")
    return data

session = json.loads(call("POST", "/auth/v1/token?grant_type=password",
                          json.dumps({"email": "editor@example.com", "password": password}),
                          {"apikey": key, "Content-Type": "application/json"}))
user = session["user"]["id"]
with sqlite3.connect(database, timeout=30) as db:
    db.execute("INSERT INTO videos (id, owner_id, team_id, title, duration_seconds, width, height, frame_rate,"
               " source_kind, export_kind, created_at, updated_at)"
               " VALUES ('bench-video', ?, NULL, 'Bench', 60, 1920, 1080, 60, 'import', 'web1080', 1, 1)", (user,))
auth = {"Authorization": "Bearer " + session["access_token"], "Content-Type": "application/json"}
params = {"inset": 0.05, "trim_start": 1.5, "show_cursor_ring": True,
          "zoom_regions": [{"start": i * 2.0, "end": i * 2.0 + 1.5, "scale": 2.0} for i in range(20)]}
call("POST", "/videos/bench-video/edit", json.dumps({"params": params}), auth)
document = call("GET", "/videos/bench-video/edit", None, auth)
with open(html + "/edit", "wb") as out:
    out.write(document)
print(session["access_token"])
PY
edit_token="$(cat "$WORK/edit-token")"

edit_poll() {
  local url="$1" token="$2"
  ${WRK_PIN} python3 - "$url" "$token" "$edit_poll_seconds" <<'PY'
import asyncio, statistics, sys, time, urllib.parse

url, token, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
editors, interval = 200, 5.0
parts = urllib.parse.urlsplit(url)
request = (f"GET {parts.path} HTTP/1.1\r\nHost: {parts.hostname}:{parts.port}\r\n"
           f"Authorization: Bearer {token}\r\nAccept: application/json\r\n\r\n").encode()
times, failures = [], 0

async def editor(i):
    global failures
    reader, writer = await asyncio.open_connection(parts.hostname, parts.port)
    start = loop.time() + interval * i / editors
    n = 0
    while True:
        at = start + n * interval
        if at > begun + seconds:
            break
        await asyncio.sleep(max(0.0, at - loop.time()))
        sent = time.perf_counter()
        writer.write(request)
        head = await reader.readuntil(b"\r\n\r\n")
        status = int(head.split(b" ", 2)[1])
        length = 0
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":", 1)[1])
        await reader.readexactly(length)
        times.append((time.perf_counter() - sent) * 1000)
        if status != 200:
            failures += 1
        n += 1
    writer.close()

async def main():
    global loop, begun
    loop = asyncio.get_running_loop()
    begun = loop.time()
    await asyncio.gather(*(editor(i) for i in range(editors)))

asyncio.run(main())
if failures:
    print(f"ERROR {failures} polls not answered 200", file=sys.stderr)
ordered = sorted(times)
p99 = ordered[min(len(ordered) - 1, int(round(0.99 * (len(ordered) - 1))))]
print(f"{len(times)} {statistics.median(times):.3f} {p99:.3f}")
PY
}

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$service_pid/stat"; }
ticks_before="$(cpu_ticks)"
wall_before="$(date +%s.%N)"
read -r edit_polls edit_p50 edit_p99 < <(edit_poll "$BASE/videos/bench-video/edit" "$edit_token")
ticks_after="$(cpu_ticks)"
wall_after="$(date +%s.%N)"
read -r _ ref_p50 ref_p99 < <(edit_poll "http://127.0.0.1:$nginx_port/edit" "$edit_token")
awk -v n="$edit_polls" -v a="$edit_p50" -v b="$edit_p99" -v c="$ref_p50" -v d="$ref_p99" \
  -v t0="$ticks_before" -v t1="$ticks_after" -v w0="$wall_before" -v w1="$wall_after" -v hz="$(getconf CLK_TCK)" \
  'BEGIN { printf "GET /videos/{id}/edit (200 editors every 5 s, %d polls) ours p50 %.3f ms p99 %.3f ms cpu %.1f%% | nginx p50 %.3f ms p99 %.3f ms | ratio %.2f (p99)\n", n, a, b, 100 * (t1 - t0) / hz / (w1 - w0), c, d, (d > 0 ? b / d : 0) }'
