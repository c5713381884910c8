#!/usr/bin/env bash
# Checks the suite's Debian packages in DIR (default build-package/): each one is
# extracted into a temporary root, where its program answers --version and --help;
# Norvasign serves a loopback call without a window and arkivo zips and extracts a
# small tree. The programs run as a user who cannot write to the extracted /usr, so
# that they keep their files in the XDG folders as an installed program does.
#   scripts/test-packages.sh [DIR]
set -euo pipefail
root_dir="$(cd "$(dirname "$0")/.." && pwd)"
dir="$(cd "${1:-$root_dir/build-package}" && pwd)"
work="$(mktemp -d)"
server_pid=""
cleanup() {
    if [[ -n "$server_pid" ]] && kill -0 "$server_pid" 2>/dev/null; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    chmod -R u+w "$work" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"

fail() { echo "test-packages: $*" >&2; exit 1; }
step() { echo "test-packages: $*"; }

# Runs a packaged program as a user without write access to the extracted root,
# with a home of its own and no display.
# Each step execs the next, so a program started in the background keeps its pid.
home="$work/home"
mkdir -p "$home"
as_user=(env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 LC_ALL=C.UTF-8)
if [[ $(id -u) -eq 0 ]]; then
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all "${as_user[@]}")
fi

shopt -s nullglob
debs=("$dir"/*.deb)
[[ ${#debs[@]} -eq 4 ]] || fail "expected 4 packages in $dir, found ${#debs[@]}"

declare -A programs=([norvasign]=Norvasign [pausora]=Pausora [renovix]=Renovix [arkivo]=arkivo)
fsroot="$work/root"
for deb in "${debs[@]}"; do
    name="$(dpkg-deb -f "$deb" Package)"
    version="$(dpkg-deb -f "$deb" Version)"
    program="${programs[$name]:-}"
    [[ -n "$program" ]] || fail "unknown package $name"
    dpkg-deb -f "$deb" Depends | grep -q 'libqt6core6' || fail "$name: no Qt in Depends"
    dpkg-deb -x "$deb" "$fsroot"
    for file in "usr/bin/$program" "usr/share/man/man1/$program.1.gz" \
        "usr/share/doc/$name/copyright" "usr/share/doc/$name/changelog.gz"; do
        [[ -e "$fsroot/$file" ]] || fail "$name: /$file missing"
    done
done
for file in usr/lib/norvasign/Norvasign.ini usr/lib/norvasign/norvasign-call \
    etc/xdg/autostart/norvasign.desktop usr/lib/systemd/user/norvasign.service; do
    [[ -e "$fsroot/$file" ]] || fail "norvasign: /$file missing"
done
# Renovix's autostart entry is installed disabled: users copy it to turn it on.
if [[ -f "$root_dir/renovix/resources/renovix-autostart.desktop" ]]; then
    [[ -f "$fsroot/usr/share/renovix/renovix-autostart.desktop" ]] ||
        fail "renovix: /usr/share/renovix/renovix-autostart.desktop missing"
fi
[[ -z "$(ls "$fsroot/etc/xdg/autostart" | grep -v '^norvasign.desktop$' || true)" ]] ||
    fail "autostart entries other than Norvasign's are enabled"
extra="$(ls "$fsroot" | grep -vx -e usr -e etc || true)"
[[ -z "$extra" ]] || fail "folders outside /usr and /etc: $extra"
chmod -R a-w "$fsroot/usr"
if [[ -n "$(find "$fsroot" -name '*.so*' -print -quit)" ]]; then
    fail "private libraries packaged; the programs must need only their Depends"
fi

for name in "${!programs[@]}"; do
    program="${programs[$name]}"
    out="$("${as_user[@]}" "$fsroot/usr/bin/$program" --version)" || fail "$program --version failed"
    [[ "$(head -1 <<<"$out")" == "$program $version" ]] ||
        fail "$program --version printed: $out"
    out="$("${as_user[@]}" "$fsroot/usr/bin/$program" --help)" || fail "$program --help failed"
    grep -qi "^uso" <<<"$out" || fail "$program --help printed: $out"
    step "$program --version and --help: ok"
done

step "Norvasign --headless on a loopback port chosen by the system"
# The user's configuration, as the first run would have copied it, on port 0.
mkdir -p "$home/.config/norvasign" "$home/.pki/nssdb"
printf '[CONFIGURACAO]\r\nPORTA=0\r\n' >"$home/.config/norvasign/Norvasign.ini"
certutil -N -d "sql:$home/.pki/nssdb" --empty-password
chown -R nobody:nogroup "$home" 2>/dev/null || true
"${as_user[@]}" "$fsroot/usr/bin/Norvasign" --headless 2>"$work/server.err" &
server_pid=$!
port=""
for _ in $(seq 1 100); do
    port="$(sed -n 's/.*iniciado na porta \([0-9]*\).*/\1/p' "$work/server.err")"
    [[ -n "$port" ]] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
done
[[ -n "$port" ]] || { cat "$work/server.err" >&2; fail "Norvasign did not start"; }
"${as_user[@]}" "$fsroot/usr/lib/norvasign/norvasign-call" --host 127.0.0.1 --port "$port" list \
    >"$work/list.out" || { cat "$work/list.out" "$work/server.err" >&2; fail "the call failed"; }
kill -TERM "$server_pid"
wait "$server_pid" || fail "Norvasign ended with $?"
server_pid=""
[[ -s "$home/.local/state/norvasign/Norvasign.log" ]] || fail "no log in the user's state folder"
step "Norvasign answered on port $port and stopped: ok"

step "arkivo /backup and /extract"
tree="$work/tree"
mkdir -p "$tree/docs/sub"
printf 'nota fiscal\n' >"$tree/docs/a.txt"
head -c 200000 /dev/urandom >"$tree/docs/sub/b.bin"
seq 1 20000 >"$tree/c.txt"
chmod -R a+rX "$tree"
mkdir -m 777 "$work/out"
"${as_user[@]}" "$fsroot/usr/bin/arkivo" /backup "$tree" "$work/out/tree.zip" || fail "arkivo /backup failed"
unzip -tq "$work/out/tree.zip" >/dev/null || fail "unzip rejects arkivo's archive"
"${as_user[@]}" "$fsroot/usr/bin/arkivo" /extract "$work/out/tree.zip" "$work/out/back" ||
    fail "arkivo /extract failed"
diff -r "$tree" "$work/out/back" || fail "the extracted tree differs"
step "arkivo zipped and extracted the tree: ok"

echo "test-packages: ${#debs[@]} packages passed"
