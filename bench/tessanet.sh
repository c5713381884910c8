#!/usr/bin/env bash
# The service framework serving a one-operation XML service (the isShutdownTime reply)
# to wrk -t2 -c50 with "Connection: close", next to nginx serving the same bytes from a
# static file with keep-alive off, both on loopback in the same run: requests per
# second, latency p50 and p99, and the ratio. The two take turns for a few rounds and
# the medians are compared, since other work on a shared machine comes and goes.
#   TESSANET_BENCH_SECONDS   length of each measured run (default 10)
#   TESSANET_BENCH_ROUNDS    runs of each (default 3)
set -euo pipefail
build="${SUITE_BUILD_DIR:?run through ./bench.sh}"
seconds="${TESSANET_BENCH_SECONDS:-10}"
rounds="${TESSANET_BENCH_ROUNDS:-3}"
path=/shutdown-service/isShutdownTime

work="$(mktemp -d)"
server_pid=""
nginx_pid=""
cleanup() {
    local status=$?
    if [[ -n "$nginx_pid" ]]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    if [[ -n "$server_pid" ]]; then
        exec 3>&- || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT

# The framework: the server prints its port and serves until its input closes.
mkfifo "$work/input"
"$build/bench/tessanet/bench_tessanet_server" <"$work/input" >"$work/port" &
server_pid=$!
exec 3>"$work/input"
for _ in $(seq 100); do
    [[ -s "$work/port" ]] && break
    sleep 0.05
done
port="$(head -n1 "$work/port")"

# The same reply body as a static file for nginx (its workers run as nobody).
mkdir -p "$work/www/shutdown-service" "$work/temp"
python3 - "$port" "$work/www$path" <<'EOF'
import sys, urllib.request
request = urllib.request.Request(f"http://127.0.0.1:{sys.argv[1]}/shutdown-service/isShutdownTime",
                                 headers={"Connection": "close"})
with urllib.request.urlopen(request) as reply, open(sys.argv[2], "wb") as out:
    out.write(reply.read())
EOF
chmod -R a+rX "$work"

start_nginx() {
    local candidate
    for _ in $(seq 20); do
        candidate=$((20000 + RANDOM % 40000))
        cat >"$work/nginx.conf" <<EOF
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    keepalive_timeout 0;
    default_type text/xml;
    client_body_temp_path $work/temp/body;
    proxy_temp_path $work/temp/proxy;
    fastcgi_temp_path $work/temp/fastcgi;
    uwsgi_temp_path $work/temp/uwsgi;
    scgi_temp_path $work/temp/scgi;
    server {
        listen 127.0.0.1:$candidate;
        root $work/www;
    }
}
EOF
        nginx -e "$work/error.log" -p "$work" -c "$work/nginx.conf" &
        nginx_pid=$!
        sleep 0.5
        if kill -0 "$nginx_pid" 2>/dev/null; then
            nginx_port=$candidate
            return 0
        fi
        wait "$nginx_pid" 2>/dev/null || true
        nginx_pid=""
    done
    echo "tessanet: nginx did not start:" >&2
    cat "$work/error.log" >&2
    return 1
}
start_nginx

# Requests per second, p50 and p99 in milliseconds of one wrk run.
measure() {
    wrk -t2 -c50 -d"${seconds}s" -H "Connection: close" --latency "$1" >"$work/wrk.txt"
    awk '
        function ms(text) {
            if (text ~ /us$/) return substr(text, 1, length(text) - 2) / 1000
            if (text ~ /ms$/) return substr(text, 1, length(text) - 2)
            if (text ~ /s$/) return substr(text, 1, length(text) - 1) * 1000
            return text
        }
        /Requests\/sec:/ { rate = $2 }
        $1 == "50%" { p50 = ms($2) }
        $1 == "99%" { p99 = ms($2) }
        /Non-2xx/ { bad = $NF }
        /Socket errors/ { errors = $0 }
        END {
            printf "%.0f %.2f %.2f %d\n", rate, p50, p99, bad
            if (errors != "") print errors > "/dev/stderr"
        }' "$work/wrk.txt"
}

# A short warm-up of each, then the measured runs in turns.
measured=$seconds
seconds=2
measure "http://127.0.0.1:$port$path" >/dev/null
measure "http://127.0.0.1:$nginx_port$path" >/dev/null
seconds=$measured
: >"$work/tessanet.txt"
: >"$work/nginx.txt"
for _ in $(seq "$rounds"); do
    measure "http://127.0.0.1:$port$path" >>"$work/tessanet.txt"
    measure "http://127.0.0.1:$nginx_port$path" >>"$work/nginx.txt"
done

# The median of each column over the rounds.
medians() {
    for column in 1 2 3 4; do
        cut -d' ' -f"$column" "$1" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
    done | paste -sd' '
}
read -r ours_rate ours_p50 ours_p99 ours_bad < <(medians "$work/tessanet.txt")
read -r nginx_rate nginx_p50 nginx_p99 nginx_bad < <(medians "$work/nginx.txt")

printf 'reply body: %d bytes; wrk -t2 -c50 -d%ss -H "Connection: close"; median of %d rounds\n' \
    "$(stat -c %s "$work/www$path")" "$seconds" "$rounds"
printf '%-10s %10s %10s %10s %10s\n' "" "req/s" "p50 ms" "p99 ms" "non-2xx"
printf '%-10s %10s %10s %10s %10s\n' tessanet "$ours_rate" "$ours_p50" "$ours_p99" "$ours_bad"
printf '%-10s %10s %10s %10s %10s\n' nginx "$nginx_rate" "$nginx_p50" "$nginx_p99" "$nginx_bad"
awk -v ours="$ours_rate" -v ref="$nginx_rate" -v p99="$ours_p99" 'BEGIN {
    printf "ratio tessanet/nginx: %.2f (target >= 0.70); tessanet p99 %.2f ms (target < 10 ms)\n",
        ours / ref, p99
}'
