#!/usr/bin/env bash
# Installs the Debian packages of scripts/debian-packages.txt that are missing, and Node.js and npm
# (for the cloud relay) when their commands are missing. Does nothing (and needs no network) when
# everything is there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wanted=()
optional=()
while read -r pkg flag _; do
    if [[ "$flag" == optional ]]; then optional+=("$pkg"); else wanted+=("$pkg"); fi
done < <(grep -vE '^\s*(#|$)' "$here/debian-packages.txt")

is_installed() {
    [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" == "install ok installed" ]]
}

missing=()
for pkg in "${wanted[@]}"; do
    is_installed "$pkg" || missing+=("$pkg")
done
missing_optional=()
for pkg in "${optional[@]}"; do
    is_installed "$pkg" || missing_optional+=("$pkg")
done
# Node.js is checked by command, not by package: a Node.js from elsewhere (NodeSource's nodejs
# bundles npm) would conflict with Debian's npm package.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
[[ ${#missing[@]} -eq 0 && ${#missing_optional[@]} -eq 0 ]] && exit 0
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
updated=false
if [[ ${#missing[@]} -gt 0 ]]; then
    echo "Installing missing packages: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    updated=true
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [[ ${#missing_optional[@]} -gt 0 ]]; then
    echo "Installing missing optional packages: ${missing_optional[*]}"
    if ! { $updated || "${sudo[@]}" apt-get update -qq; } ||
        ! "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing_optional[@]}"; then
        echo "Could not install ${missing_optional[*]}: the tests that need them will report themselves skipped" >&2
    fi
fi
