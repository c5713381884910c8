#!/usr/bin/env bash
# Installs the Debian packages of scripts/debian-packages.txt that are missing, or
# those of the list file given as the argument (scripts/setup.sh LIST).
# Runs apt only when something is missing: as root directly, otherwise through sudo.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
list="${1:-$here/debian-packages.txt}"

missing=()
while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    status="$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)"
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done < "$list"

[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "setup: installing missing Debian packages: ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
    apt_cmd=(env DEBIAN_FRONTEND=noninteractive)
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    apt_cmd=(sudo env DEBIAN_FRONTEND=noninteractive)
elif command -v sudo >/dev/null 2>&1 && [[ -t 0 ]]; then
    apt_cmd=(sudo env DEBIAN_FRONTEND=noninteractive)
else
    echo "setup: these packages are missing and can't be installed without root or sudo:" >&2
    echo "  ${missing[*]}" >&2
    echo "setup: install them as root (apt-get install ${missing[*]}) and run again." >&2
    exit 1
fi
"${apt_cmd[@]}" apt-get update -qq
"${apt_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
