#!/usr/bin/env bash
# Installs what is missing, builds the checkout, prepares a demo program folder
# and starts Tillfront. Without a display it runs under Xvfb and saves a
# picture of the login window instead.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${KPDV_BUILD_DIR:-$ROOT/build}"
DEMO="${KPDV_DEMO_DIR:-$ROOT/demo}"

bash "$ROOT/scripts/install-deps.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j2 --target tillfront-admin Tillfront

ADMIN="$BUILD/app/tillfront-admin"
mkdir -p "$DEMO"
if ! "$ADMIN" --dir "$DEMO" param get PARCODCAIXA >/dev/null 2>&1; then
  # A fresh folder: a manager with a random password, shown only this once.
  SENHA="$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n' | tr 'a-f' 'A-F')"
  echo "$SENHA" | "$ADMIN" --dir "$DEMO" init --manager GERENTE
  echo
  echo "  Usuário: GERENTE    Senha: $SENHA    (anote: não será mostrada de novo)"
  echo
else
  "$ADMIN" --dir "$DEMO" init >/dev/null
fi
# What a first run reads: the cash day and the capture timer.
"$ADMIN" --dir "$DEMO" param set PARDATCXA "$(date +%Y-%m-%d)" >/dev/null
"$ADMIN" --dir "$DEMO" param set PARTIMEOUTCAPMON 60 >/dev/null

export KESTROPDV_DIR="$DEMO"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Sem tela: executando sob Xvfb e salvando a janela de login em $DEMO/login.png"
  KPDV_CAPTURA_LOGIN="$DEMO/login.png" KPDV_CAPTURA_E_SAI=1 xvfb-run -a "$BUILD/app/Tillfront"
  ls -l "$DEMO/login.png"
else
  exec "$BUILD/app/Tillfront"
fi
