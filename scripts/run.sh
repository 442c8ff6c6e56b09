#!/usr/bin/env bash
# Installs what is missing, builds the checkout, prepares a demo program folder
# and starts Tillfront. Without a display it runs under Xvfb and saves a
# picture of the login window instead.
#   --no-backoffice   the embedded-only demo, without the back office
#   --nfce            issues NFC-e against sefazsim instead of CF-e on the SAT emulator
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${KPDV_BUILD_DIR:-$ROOT/build}"
DEMO="${KPDV_DEMO_DIR:-$ROOT/demo}"
BACKOFFICE=1
NFCE=0
for arg in "$@"; do
  case "$arg" in
    --no-backoffice) BACKOFFICE=0 ;;
    --nfce) NFCE=1 ;;
    *) echo "Uso: $0 [--no-backoffice] [--nfce]" >&2; exit 2 ;;
  esac
done
# The demo store is in São Paulo: its documents carry the state's local time.
export TZ="${TZ:-America/Sao_Paulo}"

bash "$ROOT/scripts/install-deps.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ALVOS=(tillfront-admin Tillfront satemu P05 tefsim)
if [ "$NFCE" = 1 ]; then ALVOS+=(sefazsim); fi
cmake --build "$BUILD" -j2 --target "${ALVOS[@]}"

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

# Demo catalogue: dropped into the capture folder and loaded once now.
"$ADMIN" --dir "$DEMO" param set PARDIRCAPMONITOR "$DEMO/captura/" >/dev/null
"$ADMIN" --dir "$DEMO" param set PARNOMARQCAPPRO PRODUTOS >/dev/null
python3 "$ROOT/scripts/demo/gera_catalogo.py" "$DEMO/captura" >/dev/null
"$ADMIN" --dir "$DEMO" import-products

# The SAT emulator stands in for the device, activated for the demo store.
export SATEMU_DIR="$DEMO/satemu"
mkdir -p "$DEMO/CFe/Venda" "$DEMO/CFe/Cancelamento" "$DEMO/Logs"
for kv in "SAT_MODELO 1" "SAT_PATH_DLL $BUILD/satemu/libsatemu.so" "SAT_COD_ATIVACAO 12345678" \
  "SAT_CODIGO_UF 35" "SAT_NR_SERIE_EQP 900000001" "CONF_IDE_CNPJ 11222333000181" \
  "CONF_IDE_ASSINATURA KESTROPDV-DEMO-SIGNAC" "CONF_EMIT_CNPJ 12345678000195" \
  "CONF_EMIT_IE 110222336048" "CONF_IDE_NUMEROCAIXA 001" "CONF_IDE_TIPOAMBIENTE 1" \
  "CONF_INF_CFE_VERSAODADOSENT 0.08" "SAT_SALVAR_CFES S" \
  "SAT_PATH_CFE_VENDA $DEMO/CFe/Venda" "SAT_PATH_CFE_CANCELAMENTO $DEMO/CFe/Cancelamento" \
  "SAT_ARQ_LOG $DEMO/Logs/sat.log" "IMP_IMPRESSORA $DEMO/extrato.pdf" "IMP_MOSTRA_PREVIEW N" "SAT_UTF8 S"; do
  # shellcheck disable=SC2086
  "$ADMIN" --dir "$DEMO" param set $kv >/dev/null
done
"$ADMIN" --dir "$DEMO" sat activate >/dev/null
"$ADMIN" --dir "$DEMO" sat status | sed -n 1,3p

# With --nfce the checkout issues NFC-e against the state's simulator
# (scripts/demo/nfce.sh); without it, CF-e on the SAT emulator.
# shellcheck source=demo/nfce.sh
. "$ROOT/scripts/demo/nfce.sh"
encerra() {
  kill "${TEFSIM_PID:-}" 2>/dev/null || true
  nfce_stop
  if [ "$BACKOFFICE" = 1 ]; then backoffice_stop; fi
}
trap encerra EXIT
if [ "$NFCE" = 1 ]; then
  nfce_start "$DEMO" "$BUILD" "$ROOT"
else
  nfce_off "$DEMO" "$BUILD"
fi

# The back office: a private PostgreSQL cluster under the demo folder,
# stopped when the checkout ends (scripts/demo/backoffice.sh).
# shellcheck source=demo/backoffice.sh
. "$ROOT/scripts/demo/backoffice.sh"
if [ "$BACKOFFICE" = 1 ]; then
  backoffice_start "$DEMO" "$ROOT"
else
  backoffice_off "$DEMO"
fi
# Selling: today's cash day, card payments through tefsim (exchange folder
# under the demo folder), receipts as a PDF in the demo folder.
"$ADMIN" --dir "$DEMO" cash open --fund 100,00 2>/dev/null || true
export TEF_DIAL="$DEMO/TEF_DIAL"
mkdir -p "$TEF_DIAL/REQ" "$TEF_DIAL/RESP"
"$ADMIN" --dir "$DEMO" param set PARHABTEF S >/dev/null
# Card administrators for the payment step's list, named by the network the
# card manager answers (tefsim answers REDESIM).
"$ADMIN" --dir "$DEMO" card-admin add 001 --company "REDESIM PAGAMENTOS DEMO" --cnpj 11222333000181 \
  --network REDESIM --default >/dev/null
"$ADMIN" --dir "$DEMO" card-admin add 002 --company "CREDENCIADORA ALFA DEMO" --cnpj 12ABC34501DE35 \
  --network ALFA >/dev/null
"$ADMIN" --dir "$DEMO" card-admin add 003 --company "CREDENCIADORA BETA DEMO" --network BETA >/dev/null
# Order link, typed cheques and cheque-reader lines, shown in the demo.
for p in PARHABVINCPED PARDIGCHC PARHABCMC7; do
  "$ADMIN" --dir "$DEMO" param set "$p" S >/dev/null
done
"$BUILD/tefsim/tefsim" --dir "$TEF_DIAL" --log "$DEMO/Logs/tefsim.log" &
TEFSIM_PID=$!
echo "  Cartões: tefsim em $TEF_DIAL; comprovantes e extratos: $DEMO/extrato.pdf"

export KESTROPDV_DIR="$DEMO"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Sem tela: executando sob Xvfb e salvando a janela de login em $DEMO/login.png"
  KPDV_CAPTURA_LOGIN="$DEMO/login.png" KPDV_CAPTURA_E_SAI=1 xvfb-run -a "$BUILD/app/Tillfront"
  ls -l "$DEMO/login.png"
else
  "$BUILD/app/Tillfront"
fi
