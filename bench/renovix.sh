#!/usr/bin/env bash
# Renovix's installer download against curl, from the same nginx on loopback to the
# same disk in the same run: a 1 GiB installer signed with minisign, fetched by the
# update checker (progress events bound; signature check on, and off for its share)
# and by `curl -o` (also followed by an fsync of the file, as the checker does).
#   RENOVIX_BENCH_MB (default 1024), RENOVIX_BENCH_ROUNDS (default 3),
#   RENOVIX_BENCH_DIR (default /var/tmp) choose size, repetitions and place.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${SUITE_BUILD_DIR:-$here/../build-release}"
bench="$build/bench/renovix/bench_renovix"
nginx="${NGINX:-/usr/sbin/nginx}"
size_mb="${RENOVIX_BENCH_MB:-1024}"
rounds="${RENOVIX_BENCH_ROUNDS:-3}"
for tool in "$bench" "$nginx" curl minisign python3 awk sync /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "renovix bench: $tool is missing" >&2; exit 1; }
done

work="$(mktemp -d "${RENOVIX_BENCH_DIR:-/var/tmp}/renovix-bench.XXXXXX")"
nginx_pid=""
cleanup() {
    [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

name="Bench-update-1.0.exe"
mkdir -p "$work/www/Bench" "$work/nginx" "$work/pacotes" "$work/curl" "$work/on/Bench" \
    "$work/off/Bench"
head -c "$((size_mb * 1048576))" /dev/urandom >"$work/www/Bench/$name"
minisign -G -W -p "$work/chave.pub" -s "$work/chave.key" >/dev/null
minisign -S -s "$work/chave.key" -m "$work/www/Bench/$name" >/dev/null
key="$(tail -n 1 "$work/chave.pub")"

# A port the system hands out now; nginx cannot be told to pick one itself.
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events {}
http {
    access_log off;
    sendfile on;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen 127.0.0.1:$port;
        root $work/www;
    }
}
CONF
"$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
url="http://127.0.0.1:$port/Bench/$name"
for _ in $(seq 50); do
    curl -sf -o /dev/null -r 0-0 "$url" && break
    sleep 0.1
done

for mode in on off; do
    check=1
    [[ "$mode" == off ]] && check=0
    cat >"$work/$mode/Bench/Renovix.ini" <<INI
[geral]
urlPackages=http://127.0.0.1:$port/
packagesDir=$work/pacotes
ultimoDownload=$name
versaoUltimoDownload=1.0
chavePublica=$key
verificarAssinatura=$check
INI
done

# Runs a command; prints "wall_seconds cpu_seconds" (CPU: user + system of the command).
measure() {
    /usr/bin/time -f "%e %U %S" -o "$work/time.log" "$@" >/dev/null 2>"$work/stderr.log" || {
        echo "renovix bench: failed: $*" >&2; cat "$work/stderr.log" >&2; exit 1; }
    awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time.log"
}
median() { tr ' ' '\n' | sort -g | awk 'NF { v[++n] = $1 } END { print v[int((n + 1) / 2)] }'; }
mbs() { awk -v s="$1" -v mb="$size_mb" 'BEGIN { printf "%.0f", mb * 1.048576 / s }'; }

curl -s -o /dev/null "$url" # the file into nginx's page cache
declare -A wall cpu
for ((round = 1; round <= rounds; round++)); do
    for run in curl curl-fsync on off; do
        rm -f "$work/curl/$name" "$work/pacotes/"*
        case "$run" in
        curl) read -r w c < <(measure curl -s -o "$work/curl/$name" "$url") ;;
        curl-fsync) read -r w c < <(measure sh -c 'curl -s -o "$1" "$2" && sync "$1"' sh \
                        "$work/curl/$name" "$url") ;;
        *) read -r w c < <(measure "$bench" download "$work/$run/Bench") ;;
        esac
        wall[$run]+="$w "
        cpu[$run]+="$c "
    done
    cmp -s "$work/pacotes/$name" "$work/www/Bench/$name" || {
        echo "renovix bench: the checker's copy differs" >&2; exit 1; }
done
hash_s="$("$bench" verify "$work/www/Bench/$name" "$key")"

curl_s=$(median <<<"${wall[curl]}"); sync_s=$(median <<<"${wall[curl-fsync]}")
on_s=$(median <<<"${wall[on]}"); off_s=$(median <<<"${wall[off]}")
echo "renovix bench on $(nproc) cores: ${size_mb} MiB from nginx on loopback to $(df --output=source "$work" | tail -1)," \
    "median of $rounds, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '  %-32s %8s %8s %8s\n' "" "seconds" "MB/s" "CPU s"
row() { printf '  %-32s %8s %8s %8s\n' "$1" "$2" "$(mbs "$2")" "$(median <<<"$3")"; }
row "curl -o" "$curl_s" "${cpu[curl]}"
row "curl -o, then fsync" "$sync_s" "${cpu[curl-fsync]}"
row "checker, signature check on" "$on_s" "${cpu[on]}"
row "checker, signature check off" "$off_s" "${cpu[off]}"
awk -v c="$curl_s" -v s="$sync_s" -v on="$on_s" -v off="$off_s" -v h="$hash_s" 'BEGIN {
    printf "  checker/curl MB/s: %.3f against curl -o, %.3f against curl -o with fsync\n", c / on, s / on
    printf "  signature check: %.1f%% of the checker'"'"'s time (on against off); alone it hashes and verifies the file in %s s\n", (on - off) / on * 100, h
}'
