#!/usr/bin/env bash
# The README's test command; CI runs it through .ci/run. In order:
#  1. installs what is missing and checks the format of every C/C++ file;
#  2. builds the programs and every test in build/ and runs them;
#  3. builds the Debian package (lintian judges it, the unpacked programs run)
#     and a short chain load: 4 checkouts, 10 sales each, a checkout killed and
#     the back office restarted (KPDV_LOAD_CHAIN=0 skips it);
#  4. builds the tests where memory faults can hide (ctest label "sanitizer")
#     with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan and
#     runs them, any finding failing the run (KPDV_SANITIZE=0 skips it). Leak
#     checking runs in scripts/test-full.sh.
# Extra arguments go to both ctest runs. Benchmarks: scripts/bench.sh; the
# long checks before a release: scripts/test-full.sh.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${KPDV_BUILD_DIR:-$ROOT/build}"
ASAN_BUILD="${KPDV_ASAN_BUILD_DIR:-$ROOT/build-asan}"

declare -a FASES=()
inicio=$SECONDS
marca=$SECONDS
fase() {
    FASES+=("$(printf '%-34s %5d s' "$1" $((SECONDS - marca)))")
    marca=$SECONDS
}
resumo() {
    local rc=$?
    echo
    echo "== Tempos =="
    printf '%s\n' "${FASES[@]}"
    printf '%-34s %5d s\n' "total" $((SECONDS - inicio))
    if command -v ccache >/dev/null; then ccache --show-stats 2>/dev/null | grep -Ei 'hits|misses' | head -3; fi
    return $rc
}
trap resumo EXIT

bash "$ROOT/scripts/install-deps.sh"
source "$ROOT/scripts/compila.sh"
bash "$ROOT/scripts/check-format.sh"
fase "dependências e formato"

kpdv_configura "$BUILD" -DKPDV_BUILD_BENCH=OFF
cmake --build "$BUILD" -j2
fase "compilação"
(cd "$BUILD" && ctest --output-on-failure -j2 "$@")
fase "testes"

bash "$ROOT/scripts/package.sh" "$BUILD"
if [ "${KPDV_LOAD_CHAIN:-1}" != 0 ]; then
    python3 "$ROOT/scripts/load-chain.py" -n 4 -m 10 --build "$BUILD"
fi
fase "pacote e carga da rede"

if [ "${KPDV_SANITIZE:-1}" = 0 ]; then
    exit 0
fi
# Warnings are enforced by the build above; instrumented code draws spurious
# ones from GCC.
SAN="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
kpdv_configura "$ASAN_BUILD" -DKPDV_TESTS_SANITIZER=ON -DKPDV_BUILD_BENCH=OFF -DKPDV_WERROR=OFF \
    -DCMAKE_C_FLAGS="$SAN" -DCMAKE_CXX_FLAGS="$SAN" \
    -DCMAKE_EXE_LINKER_FLAGS="$SAN" -DCMAKE_SHARED_LINKER_FLAGS="$SAN"
cmake --build "$ASAN_BUILD" -j2 --target kpdv_testes
fase "compilação com sanitizadores"
export ASAN_OPTIONS="detect_leaks=0:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd "$ASAN_BUILD" && ctest --output-on-failure -j2 -L sanitizer "$@")
fase "testes com sanitizadores"
