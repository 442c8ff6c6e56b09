#!/usr/bin/env bash
# The long checks, beyond what CI runs: before a release, and before merging a
# change to the integration thread, the card manager's worker or any other
# code that runs on a thread of its own.
#  1. every test, window tests and harnesses included, under AddressSanitizer
#     and UndefinedBehaviorSanitizer (build-asan-full);
#  2. the threaded parts under ThreadSanitizer (build-tsan): the integration
#     thread and the card manager's worker;
#  3. every fuzz target for FUZZ_SECONDS seconds each (default 60).
# Any finding fails the run.
#   scripts/test-full.sh [FUZZ_SECONDS]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SEGUNDOS="${1:-60}"
bash "$ROOT/scripts/install-deps.sh"
source "$ROOT/scripts/compila.sh"

ASAN="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
kpdv_configura "$ROOT/build-asan-full" -DKPDV_BUILD_BENCH=OFF -DKPDV_WERROR=OFF \
    -DCMAKE_C_FLAGS="$ASAN" -DCMAKE_CXX_FLAGS="$ASAN" \
    -DCMAKE_EXE_LINKER_FLAGS="$ASAN" -DCMAKE_SHARED_LINKER_FLAGS="$ASAN"
cmake --build "$ROOT/build-asan-full" -j2
(
    export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1"
    export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    cd "$ROOT/build-asan-full" && ctest --output-on-failure -j2
)

# Qt itself is not instrumented: what it does inside its own locks is listed
# in tests/tsan.supp, so only our own races are reported.
TSAN="-fsanitize=thread -fno-omit-frame-pointer"
TSAN_TESTES=(integracao_test fiscal_tef_test)
kpdv_configura "$ROOT/build-tsan" -DKPDV_BUILD_BENCH=OFF -DKPDV_WERROR=OFF \
    -DCMAKE_C_FLAGS="$TSAN" -DCMAKE_CXX_FLAGS="$TSAN" \
    -DCMAKE_EXE_LINKER_FLAGS="$TSAN" -DCMAKE_SHARED_LINKER_FLAGS="$TSAN"
cmake --build "$ROOT/build-tsan" -j2 --target "${TSAN_TESTES[@]}" tillfront-admin satemu tefsim
(
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tests/tsan.supp"
    regex="^($(IFS='|'; echo "${TSAN_TESTES[*]}"))\\."
    cd "$ROOT/build-tsan" && ctest --output-on-failure -j2 -R "$regex"
)

bash "$ROOT/scripts/fuzz.sh" "$SEGUNDOS"
