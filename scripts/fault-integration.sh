#!/usr/bin/env bash
# Fault harness of the back-office integration: 100 postings (or $1) with the
# connection cut or the server stopped at random statements, then recovery;
# prints orders posted twice, partial orders and sales never posted (all must
# be 0; exit status 0 only then). A seed may be given as $2 to repeat a run.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${KPDV_BUILD_DIR:-$ROOT/build}"
bash "$ROOT/scripts/install-deps.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j2 --target falhas_integracao
# The driver's notices about statements of dropped sessions are expected here.
"$BUILD/tests/integration/falhas_integracao" "${1:-100}" ${2:+"$2"} 2> >(grep -v -e '^Unable to free statement' -e '^$' -e 'rollbackTransaction' >&2)
