#!/usr/bin/env bash
# Builds the Debian package from a configured build folder, has lintian judge
# it (an error fails), and runs the unpacked programs from a scratch folder.
# Usage: scripts/package.sh [BUILD_DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-${KPDV_BUILD_DIR:-$ROOT/build}}"

cmake --build "$BUILD" -j2 --target package
pacote="$(ls -t "$BUILD"/kestropdv_*_amd64.deb | head -1)"
echo "Pacote: $pacote"

# Every finding down to "I:" is printed; only an error fails (the one overridden
# tag is listed in packaging/lintian-overrides).
rc=0
achados="$(lintian --fail-on error --display-info "$pacote" 2>&1)" || rc=$?
printf '%s\n' "$achados" | grep -v 'running with root privileges' || true
if [ "$rc" -ne 0 ]; then echo "lintian: erros no pacote" >&2; exit 1; fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$pacote" "$scratch"
pasta="$scratch/opt/kestropdv"
for f in Tillfront tillfront-admin KestroPdvSATUpdate Qelnet tefsim libsatemu.so libP05.so; do
    [ -e "$pasta/$f" ] || { echo "Falta no pacote: $f" >&2; exit 1; }
done
if dpkg-deb -c "$pacote" | grep -q 'kestro-pack'; then
    echo "kestro-pack não pode ir no pacote" >&2; exit 1
fi
"$pasta/tillfront-admin" --version
"$pasta/tillfront-admin" init
[ -f "$pasta/KestroPdv.udl" ] && [ -f "$pasta/KestroPdv.db" ]
echo "Pacote verificado: $(basename "$pacote")"
