#!/usr/bin/env bash
# Installs what is missing, builds, and prepares a demo program folder.
# Until the checkout window exists this runs `tillfront-admin init` on ./demo.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${KPDV_BUILD_DIR:-$ROOT/build}"
DEMO="${KPDV_DEMO_DIR:-$ROOT/demo}"

bash "$ROOT/scripts/install-deps.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j2 --target tillfront-admin

mkdir -p "$DEMO"
echo "Preparing the demo program folder $DEMO (the checkout window is not built yet)."
"$BUILD/app/tillfront-admin" --dir "$DEMO" init
"$BUILD/app/tillfront-admin" --dir "$DEMO" param get PAREMP || true
echo "Done: $DEMO holds KestroPdv.udl and the local database."
