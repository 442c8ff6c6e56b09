#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from what clang-format makes of it
# (the settings are .clang-format); `clang-format -i FILE` mends each one named.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t arquivos < <(git ls-files '*.cpp' '*.h' '*.c')
if ! saida="$(clang-format --dry-run --Werror "${arquivos[@]}" 2>&1)"; then
    echo "Fora do formato (clang-format -i mends them):" >&2
    printf '%s\n' "$saida" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error:.*/  \1/p' | sort -u >&2
    exit 1
fi
echo "Formato: ${#arquivos[@]} arquivos conferidos."
