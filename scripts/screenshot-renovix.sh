#!/usr/bin/env bash
# Takes a screenshot of Renovix's window under Xvfb in the middle of a download into
# docs/renovix-window.png:
#   scripts/screenshot-renovix.sh [BUILD_DIR]
# The test update service on loopback serves a signed installer slowly; the script
# clicks "Checar" and "Download" and takes the picture while the bytes arrive.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=../renovix/tests/update_service.sh
source "$root/renovix/tests/update_service.sh"
build="$(cd "${1:-$root/build}" && pwd)"
out="$root/docs/renovix-window.png"

"$root/scripts/setup.sh"
[[ -f "$build/build.ninja" ]] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target Renovix >/dev/null

work="$(mktemp -d)"
pids=()
service_in=""
service_pid=""
cleanup() {
    [[ -n "$service_in" ]] && exec {service_in}>&-
    for pid in "${pids[@]}" $service_pid; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/servico/Vendas" "$work/Vendas" "$work/pacotes"
minisign -G -W -f -p "$work/chave.pub" -s "$work/chave.key" >/dev/null
installer="$work/servico/Vendas/Vendas-update-2.1.0.7.exe"
head -c $((12 * 1024 * 1024)) /dev/zero >"$installer"
minisign -S -s "$work/chave.key" -m "$installer" >/dev/null
printf '2.1.0.7\n' >"$work/servico/versao.txt"

start_update_service "$root/renovix/tests/update_service.py" "$work/servico" "$work" ||
    { echo "the test update service did not start" >&2; exit 1; }

cp "$build/bin/Renovix" "$work/Vendas/"
printf '[geral]\r\nurlPackages=http://127.0.0.1:%s/lento/\r\nurlListFiles=http://127.0.0.1:%s/checarVersao\r\npackagesDir=%s\r\nchavePublica=%s\r\n' \
    "$port" "$port" "$work/pacotes" "$(tail -1 "$work/chave.pub")" >"$work/Vendas/Renovix.ini"
printf '[Vendas]\r\nappVersion=2.1.0.6\r\n' >"$work/Vendas/Vendas.versions.ini"

Xvfb -displayfd 3 -screen 0 800x500x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 50); do
    [[ -s "$work/display" ]] && break
    sleep 0.1
done
export DISPLAY=":$(cat "$work/display")"

LC_ALL=C.UTF-8 no_proxy=127.0.0.1 NO_PROXY=127.0.0.1 QT_QPA_PLATFORM=xcb \
    "$work/Vendas/Renovix" 2>"$work/renovix.log" &
pids+=($!)
window="$(timeout 20 xdotool search --sync --name '^Checar versão$' | head -1)"
sleep 1
xdotool mousemove --window "$window" 43 18 click 1   # Checar
sleep 2
xdotool mousemove --window "$window" 123 18 click 1  # Download
sleep 6
mkdir -p "$(dirname "$out")"
import -window "$window" "$out"
echo "screenshot: $out"
