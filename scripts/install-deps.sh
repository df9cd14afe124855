#!/usr/bin/env bash
# Installs the Debian packages listed in debian-packages.txt (or in the list file given) that are not
# installed yet.
# Runs `apt-get update` only when a package has no install candidate in the current lists.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
list=${1:-$here/debian-packages.txt}
missing=()
while read -r package command _; do
    [[ -n "$package" ]] || continue
    if [[ -n "${command:-}" ]] && command -v "$command" >/dev/null 2>&1; then
        continue
    fi
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done < <(sed -e 's/#.*//' "$list")
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

needs_update=0
for package in "${missing[@]}"; do
    candidate=$(apt-cache policy "$package" 2>/dev/null | awk '/Candidate:/ {print $2}')
    if [[ -z "$candidate" || "$candidate" == "(none)" ]]; then
        needs_update=1
        break
    fi
done
[[ $needs_update -eq 0 ]] || "${sudo_cmd[@]}" apt-get update -qq

echo "Installing: ${missing[*]}"
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
