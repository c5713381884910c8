# Sourced by the scripts that run the test update service (demo, screenshot).
# start_update_service SCRIPT FOLDER WORK: starts SCRIPT serving FOLDER on a loopback
# port chosen by the system; sets service_pid, service_in (the service ends when
# that descriptor is closed) and port. Returns 1 when the service did not start.
start_update_service() {
    local script="$1" folder="$2" work="$3"
    # The service ends when its standard input closes: a fifo held open until the end.
    mkfifo "$work/servico.in"
    python3 "$script" "$folder" <"$work/servico.in" >"$work/servico.out" &
    service_pid=$!
    exec {service_in}>"$work/servico.in"
    port=""
    for _ in $(seq 1 100); do
        port="$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$work/servico.out")"
        [[ -n "$port" ]] && return 0
        sleep 0.1
    done
    return 1
}
