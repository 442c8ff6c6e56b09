#!/usr/bin/env bash
# Builds the benchmarks in build/ and runs each one REPETITIONS times (default
# 3), printing mean, median and spread; every benchmark compares itself with a
# baseline measured in the same run.
#   scripts/bench.sh [REPETITIONS] [FILTER]   (FILTER: a part of the program's name)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${KPDV_BUILD_DIR:-$ROOT/build}"
REPETICOES="${1:-3}"
FILTRO="${2:-}"
[[ "$REPETICOES" =~ ^[0-9]+$ && "$REPETICOES" -gt 0 ]] || { echo "uso: $0 [REPETIÇÕES] [FILTRO]" >&2; exit 2; }

bash "$ROOT/scripts/install-deps.sh"
source "$ROOT/scripts/compila.sh"
kpdv_configura "$BUILD" -DKPDV_BUILD_BENCH=ON
cmake --build "$BUILD" -j2 --target bench/all

mapfile -t programas < <(find "$BUILD/bench" -type f -perm -u+x -name '*bench*' | sort)
for p in "${programas[@]}"; do
    [[ -z "$FILTRO" || "$(basename "$p")" == *"$FILTRO"* ]] || continue
    echo "== $(basename "$p")"
    "$p" --benchmark_repetitions="$REPETICOES" --benchmark_report_aggregates_only=true
done
