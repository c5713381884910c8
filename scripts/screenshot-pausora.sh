#!/usr/bin/env bash
# Takes a screenshot of Pausora's window under Xvfb into docs/pausora-window.png:
#   scripts/screenshot-pausora.sh [BUILD_DIR]
# Pausora broadcasts on its real ports, so the program, two client programs and Xvfb
# run in a network namespace of their own (needs root for unshare -n).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
out="$root/docs/pausora-window.png"

if [[ -z "${PAUSORA_IN_NAMESPACE:-}" ]]; then
    "$root/scripts/setup.sh"
    [[ -f "$build/build.ninja" ]] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
    cmake --build "$build" --target Pausora pausora-client-sim >/dev/null
    PAUSORA_IN_NAMESPACE=1 exec unshare -n "$0" "$build"
fi
source "$root/pausora/tests/netns.sh"

work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

"$build/bin/pausora-client-sim" --port 7241 --text "ERP Financeiro" >/dev/null &
pids+=($!)
"$build/bin/pausora-client-sim" --port 7247 --text "Caixa 2" >/dev/null &
pids+=($!)

Xvfb -displayfd 3 -screen 0 800x500x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 50); do
    [[ -s "$work/display" ]] && break
    sleep 0.1
done
export DISPLAY=":$(cat "$work/display")"

QT_QPA_PLATFORM=xcb "$build/bin/Pausora" 2>"$work/pausora.log" &
pids+=($!)
window="$(timeout 20 xdotool search --sync --name '^Esperar Fechamento de Processos$' | head -1)"
# After the first probe cycle and its answers, halfway through the next wait.
sleep 7.5
mkdir -p "$(dirname "$out")"
import -window "$window" "$out"
echo "screenshot: $out"
