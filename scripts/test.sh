#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then builds the same
# tests with AddressSanitizer and UndefinedBehaviorSanitizer in a second folder
# and runs them again, any finding failing the run (KPDV_SANITIZE=0 skips that).
# Between the two, the Debian package is built, judged by lintian and run
# unpacked, and a short chain load run: 4 checkouts, 10 sales each, with a
# checkout killed and the back office restarted (KPDV_LOAD_CHAIN=0 skips it).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${KPDV_BUILD_DIR:-$ROOT/build}"
ASAN_BUILD="${KPDV_ASAN_BUILD_DIR:-$ROOT/build-asan}"

bash "$ROOT/scripts/install-deps.sh"

export TZ=America/Sao_Paulo LANG=pt_BR.UTF-8 LC_ALL=pt_BR.UTF-8 QT_QPA_PLATFORM=offscreen

# A compiler cache, where the machine has one, makes a second clone's build cheap.
LANCADOR=()
if command -v ccache >/dev/null; then
    LANCADOR=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LANCADOR[@]}" >/dev/null
cmake --build "$BUILD" -j2
(cd "$BUILD" && ctest --output-on-failure -j2 "$@")
bash "$ROOT/scripts/package.sh" "$BUILD"
if [ "${KPDV_LOAD_CHAIN:-1}" != 0 ]; then
    python3 "$ROOT/scripts/load-chain.py" -n 4 -m 10 --build "$BUILD"
fi

if [ "${KPDV_SANITIZE:-1}" = 0 ]; then
    exit 0
fi
# Tests only: benchmarks and fuzz targets stay out of this build. Warnings are
# enforced by the build above; instrumented code draws spurious ones from GCC.
SAN="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S "$ROOT" -B "$ASAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LANCADOR[@]}" \
    -DKPDV_BUILD_BENCH=OFF -DKPDV_BUILD_FUZZ=OFF -DKPDV_WERROR=OFF \
    -DCMAKE_C_FLAGS="$SAN" -DCMAKE_CXX_FLAGS="$SAN" \
    -DCMAKE_EXE_LINKER_FLAGS="$SAN" -DCMAKE_SHARED_LINKER_FLAGS="$SAN" >/dev/null
cmake --build "$ASAN_BUILD" -j2
# Leak checking is off: the SAT library is loaded with dlopen and unloaded, and
# the one-time allocations of what it links (OpenSSL, xmlsec) then belong to no
# module LeakSanitizer can name, so every test that sells would report them.
export ASAN_OPTIONS="detect_leaks=0:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd "$ASAN_BUILD" && ctest --output-on-failure -j2 "$@")
