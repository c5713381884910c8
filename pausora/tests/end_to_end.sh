#!/usr/bin/env bash
# Pausora end to end, with its real ports and the real limited broadcast, inside a
# network namespace made here so that nothing reaches the machine's network:
#   end_to_end.sh BIN_DIR
# BIN_DIR holds Pausora and pausora-client-sim. Exits 77 (skipped) where network
# namespaces are not permitted. Prints the story step by step.
set -uo pipefail

bin="$(cd "$1" && pwd)"
if [[ -z "${PAUSORA_IN_NAMESPACE:-}" ]]; then
    if ! unshare -n true 2>/dev/null; then
        echo "SKIP: network namespaces are not permitted here (unshare -n needs root)"
        exit 77
    fi
    PAUSORA_IN_NAMESPACE=1 exec unshare -n "$0" "$bin"
fi

source "$(dirname "$0")/netns.sh"

work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {
    if [[ "$2" == "$3" ]]; then
        echo "  ok: $1"
    else
        echo "  FAILED: $1: expected [$3], got [$2]"
        failures=$((failures + 1))
    fi
}

# sim NAME PORT TEXT [ARGS...]: a client program in the background.
sim() {
    local name="$1"; shift
    "$bin/pausora-client-sim" --port "$1" --text "$2" "${@:3}" > "$work/$name.log" &
    pids+=($!)
}
stopSims() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    pids=()
}
# pausora NAME [ARGS...]: a headless Pausora in the background, its output time-stamped.
pausora() {
    local name="$1"; shift
    "$bin/Pausora" --headless "$@" > >(while IFS= read -r line; do
        printf '%s %s\n' "$(date +%s.%N | cut -c1-14)" "$line"; done > "$work/$name.log") 2>"$work/$name.err" &
    pausoraPid=$!
}
# The log once its writer has caught up with the program.
lines() { sleep 0.2; cut -d' ' -f2- "$work/$1.log"; }
showLog() { sleep 0.2; sed 's/^/    /' "$work/$1.log"; }

echo "1. No client program: the countdown runs out."
pausora alone
wait "$pausoraPid"; code=$?
showLog alone
check "exit code" "$code" 0
check "countdown" "$(lines alone | grep segundos | tr '\n' ' ')" \
    "20 segundos 15 segundos 10 segundos 5 segundos 0 segundos "
check "probe cycles" "$(lines alone | grep -c Enviando)" 4
times=($(grep Enviando "$work/alone.log" | cut -d' ' -f1))
gaps=""
for ((i = 1; i < ${#times[@]}; i++)); do
    gaps+="$(awk -v a="${times[i-1]}" -v b="${times[i]}" 'BEGIN { printf "%.3f", b - a }')s "
done
echo "  probe cycle gaps: $gaps"

echo "2. Two client programs answer; SIGTERM acts as Fechar."
sim erp 7241 ERP
sim caixa 7250 Caixa
sleep 0.3
pausora two --trace "$work/trace.jsonl"
sleep 7
kill -TERM "$pausoraPid"; wait "$pausoraPid"; code=$?
showLog two
check "exit code" "$code" 2
check "lines" "$(lines two | grep 10.77 | sort | tr '\n' ' ')" "10.77.0.1:7241:ERP 10.77.0.1:7250:Caixa "
check "countdown held" "$(lines two | grep segundos | tr '\n' ' ')" "20 segundos 15 segundos "
check "shutdown service answer" "$(grep shutdown-time "$work/erp.log" | sort -u)" "shutdown-time -1"
echo "  trace of the daemon:"
"$bin/tessanet-trace" "$work/trace.jsonl" | head -4 | sed 's/^/    /'
check "shutdown queries traced" "$("$bin/tessanet-trace" "$work/trace.jsonl" | grep -c -m1 isShutdownTime)" 1
stopSims

echo "3. One stops answering: its line goes at the next cycle. A second Pausora cannot probe."
sim erp 7241 ERP
sim caixa 7250 Caixa --answers 1
sleep 0.3
pausora one
onePid=$pausoraPid
sleep 1
pausora second
secondPid=$pausoraPid
wait "$secondPid"; secondCode=$?
sleep 6
kill -TERM "$onePid"; wait "$onePid"; code=$?
showLog one
check "exit code" "$code" 1
check "Caixa listed once" "$(lines one | grep -c Caixa)" 1
check "ERP listed at each cycle" "$(lines one | grep -c ERP)" 2
check "second Pausora's exit code" "$secondCode" 255
echo "  second Pausora said: $(head -1 "$work/second.err")"
stopSims

if ((failures > 0)); then
    echo "$failures check(s) failed"
    exit 1
fi
echo "All checks passed."
