#!/usr/bin/env bash
# Takes a screenshot of Norvasign's window under Xvfb into docs/norvasign-window.png:
#   scripts/screenshot-norvasign.sh [BUILD_DIR]
# The program runs from a temporary folder with its own configuration on a port that
# is free at the time, so the build's Norvasign.ini and log stay untouched.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
out="$root/docs/norvasign-window.png"

"$root/scripts/setup.sh"
[[ -f "$build/build.ninja" ]] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target Norvasign >/dev/null

work="$(mktemp -d)"
xvfb_pid=""
prog_pid=""
stop() {
    local pid="$1"
    [[ -n "$pid" ]] || return 0
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}
cleanup() {
    stop "$prog_pid"
    stop "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT

cp "$build/bin/Norvasign" "$work/"
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
printf '[CONFIGURACAO]\r\nPORTA=%s\r\n' "$port" > "$work/Norvasign.ini"

# Xvfb picks a free display number and writes it to the descriptor it is given.
Xvfb -displayfd 3 -screen 0 800x500x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 50); do
    [[ -s "$work/display" ]] && break
    sleep 0.1
done
export DISPLAY=":$(cat "$work/display")"

QT_QPA_PLATFORM=xcb "$work/Norvasign" 2>"$work/norvasign.log" &
prog_pid=$!
window="$(timeout 20 xdotool search --sync --name '^TessaGerenciador de Assinatura Digital$' | head -1)"
# Without a tray the window stays minimised; bring it up and let a status tick run.
xdotool windowmap --sync "$window"
sleep 2.5
mkdir -p "$(dirname "$out")"
import -window "$window" "$out"
echo "screenshot: $out"
