# Rows of the auth REST, sourced by bench/server/server-bench.sh with the service running:
#   "GET /auth/v1/user"  wrk, 50 keep-alive clients with one signed-in user's token;
#   "sign-in"            POST /auth/v1/token?grant_type=password one after another (the
#                        argon2id check is the cost), median and p99 of 40, each from its
#                        own loopback address and account, as sign-ins are limited to ten a
#                        minute per address and per account; beside it the same client's
#                        GET of nginx's static file.

signin_password="bench-password-1"
for i in $(seq 1 40); do
  printf '%s\n' "$signin_password" | admin users add "bench$i@example.com" >/dev/null
done

python3 - "$BASE" "$ANON_KEY" "$signin_password" "http://127.0.0.1:$nginx_port/health" > "$WORK/auth-rows" <<'PY'
import http.client, json, statistics, sys, time, urllib.parse

base, key, password, reference = sys.argv[1:5]

def request(url, method="GET", body=None, headers=None, source=None):
    parts = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=60,
                                            source_address=(source, 0) if source else None)
    path = parts.path + ("?" + parts.query if parts.query else "")
    started = time.perf_counter()
    connection.request(method, path, body=body, headers=headers or {})
    reply = connection.getresponse()
    data = reply.read()
    elapsed = (time.perf_counter() - started) * 1000
    connection.close()
    return reply.status, data, elapsed

def signin(i):
    body = json.dumps({"email": f"bench{i}@example.com", "password": password})
    status, data, ms = request(base + "/auth/v1/token?grant_type=password", "POST", body,
                               {"apikey": key, "Content-Type": "application/json"}, source=f"127.0.1.{i}")
    if status != 200:
        raise SystemExit(f"sign-in answered {status}: {data[:200]!r}")
    return json.loads(data), ms

session, _ = signin(1)
times = [signin(i)[1] for i in range(2, 41)]
refs = [request(reference, source=f"127.0.2.{i}")[2] for i in range(1, 40)]
def p99(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(0.99 * (len(ordered) - 1))))]
print(session["access_token"])
print(f"{statistics.median(times):.3f} {p99(times):.3f} {statistics.median(refs):.3f} {p99(refs):.3f}")
PY
access_token="$(sed -n 1p "$WORK/auth-rows")"
read -r signin_p50 signin_p99 ref_p50 ref_p99 < <(sed -n 2p "$WORK/auth-rows")
awk -v a="$signin_p50" -v b="$signin_p99" -v c="$ref_p50" -v d="$ref_p99" \
  'BEGIN { printf "sign-in ours p50 %.3f ms p99 %.3f ms | nginx p50 %.3f ms p99 %.3f ms | ratio %.1f (p50)\n", a, b, c, d, (c > 0 ? a / c : 0) }'

row "GET /auth/v1/user" /auth/v1/user -H "apikey: $ANON_KEY" -H "Authorization: Bearer $access_token"
