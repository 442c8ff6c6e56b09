#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, in build-fuzz) and runs every fuzz_*
# executable under fuzz/ in turn for SECONDS each (default 30), printing the
# executions and crashes of each target. Exit 1 when a target crashed.
#   scripts/fuzz.sh [SECONDS]
# A target's seeds are read from its source folder's corpus/ when there is
# one; what the fuzzer finds goes to build-fuzz/corpus/<target>, crashing
# inputs to build-fuzz/artifacts/<target>/.
set -euo pipefail

SEGUNDOS="${1:-30}"
[[ "$SEGUNDOS" =~ ^[0-9]+$ && "$SEGUNDOS" -gt 0 ]] || { echo "uso: $0 [SEGUNDOS]" >&2; exit 2; }
RAIZ="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KPDV_FUZZ_BUILD:-$RAIZ/build-fuzz}"

if [[ ! -f "$BUILD/build.ninja" ]]; then
  lancador=()
  if command -v ccache >/dev/null; then
    lancador=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  CC=clang CXX=clang++ cmake -S "$RAIZ" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKPDV_BUILD_FUZZ=ON -DKPDV_BUILD_TESTS=OFF "${lancador[@]}" >/dev/null
fi
# Everything under fuzz/, whoever added it.
cmake --build "$BUILD" -j "${KPDV_JOBS:-2}" --target fuzz/all

mapfile -t alvos < <(find "$BUILD/fuzz" -type f -perm -u+x -name 'fuzz_*' | sort)
[[ ${#alvos[@]} -gt 0 ]] || { echo "nenhum alvo fuzz_* em $BUILD/fuzz" >&2; exit 1; }

printf '%-28s %14s %8s\n' alvo execucoes falhas
falhou=0
for exe in "${alvos[@]}"; do
  nome="$(basename "$exe")"
  relativo="$(dirname "${exe#"$BUILD"/}")"
  corpus="$BUILD/corpus/$nome"
  artefatos="$BUILD/artifacts/$nome"
  mkdir -p "$corpus" "$artefatos"
  sementes=()
  [[ -d "$RAIZ/$relativo/corpus" ]] && sementes=("$RAIZ/$relativo/corpus")
  antes=$(find "$artefatos" -type f | wc -l)
  log="$BUILD/artifacts/$nome.log"
  set +e
  "$exe" -max_total_time="$SEGUNDOS" -print_final_stats=1 -timeout=25 -rss_limit_mb=2048 \
    -artifact_prefix="$artefatos/" "$corpus" "${sementes[@]}" >"$log" 2>&1
  codigo=$?
  set -e
  execucoes=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  falhas=$(( $(find "$artefatos" -type f | wc -l) - antes ))
  if [[ $codigo -ne 0 && $falhas -eq 0 ]]; then falhas=1; fi
  printf '%-28s %14s %8s\n' "$nome" "${execucoes:-?}" "$falhas"
  if [[ $falhas -ne 0 ]]; then
    falhou=1
    echo "  veja $log e $artefatos/" >&2
  fi
done
exit $falhou
