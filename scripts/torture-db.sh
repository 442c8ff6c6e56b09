#!/usr/bin/env bash
# The local database under fire. A writer process sells and records
# withdrawals through the checkout's own rules, holding the screens'
# connection and a second one on a thread as the checkout does, while another
# process runs tillfront-admin reports, param get/set, integrate --once (a
# private PostgreSQL back office) and sqlite3 reads in a loop; either side is
# killed with SIGKILL now and then. At the end it counts what went wrong:
# integrity_check not ok, committed sales or withdrawals missing or stored
# twice, and the writer seen holding a deleted -wal or -shm (the mark of a
# database whose log was removed from under it). Every count must be zero.
#
#   scripts/torture-db.sh [--seconds N] [--build BUILD_DIR]   (N defaults to 60)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
DURACAO=60
BUILD="$ROOT/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) DURACAO="$2"; shift 2 ;;
    --build) BUILD="$2"; shift 2 ;;
    *) echo "uso: $0 [--seconds N] [--build PASTA]" >&2; exit 2 ;;
  esac
done
BUILD="$(cd "$BUILD" && pwd)"
ADMIN="$BUILD/app/tillfront-admin"
SATEMU="$BUILD/satemu/libsatemu.so"
WRITER="$BUILD/tests/platform/db_torture_writer"
for f in "$ADMIN" "$SATEMU" "$WRITER"; do
  [ -e "$f" ] || { echo "falta $f: compile tillfront-admin, satemu e db_torture_writer" >&2; exit 2; }
done

DIR="$(mktemp -d "${TMPDIR:-/tmp}/torture-db.XXXXXX")"
if [ "$(id -u)" = 0 ]; then chmod 755 "$DIR"; fi # the back office's server runs as postgres
export SATEMU_DIR="$DIR/satemu" QT_QPA_PLATFORM=offscreen
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$DIR/run"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
fi
a() { "$ADMIN" --dir "$DIR" "$@"; }
# shellcheck source=demo/backoffice.sh
. "$ROOT/scripts/demo/backoffice.sh"
PIDS=()
limpa() {
  local rc=$?
  if [ "$rc" != 0 ] && [ -s "$DIR/retaguarda/servidor.log" ]; then
    echo "log do servidor da retaguarda:" >&2
    tail -n 20 "$DIR/retaguarda/servidor.log" >&2
  fi
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  backoffice_stop
  rm -rf "$DIR"
}
trap limpa EXIT

echo SENHA1 | a init --manager GERENTE >/dev/null
echo CX123 | a user add CAIXA1 >/dev/null
a param set PARDIRCAPMONITOR "$DIR/captura/" >/dev/null
a param set PARNOMARQCAPPRO PRODUTOS >/dev/null
python3 "$ROOT/scripts/demo/gera_catalogo.py" "$DIR/captura" >/dev/null
a import-products >/dev/null
mkdir -p "$DIR/CFe/Venda" "$DIR/CFe/Cancelamento"
for kv in "SAT_MODELO 1" "SAT_PATH_DLL $SATEMU" "SAT_COD_ATIVACAO 12345678" "SAT_CODIGO_UF 35" \
  "SAT_NR_SERIE_EQP 900000001" "CONF_IDE_CNPJ 11222333000181" "CONF_IDE_ASSINATURA KESTROPDV-DEMO-SIGNAC" \
  "CONF_EMIT_CNPJ 12345678000195" "CONF_EMIT_IE 110222336048" "CONF_IDE_NUMEROCAIXA 001" \
  "CONF_INF_CFE_VERSAODADOSENT 0.08" "SAT_PATH_CFE_VENDA $DIR/CFe/Venda" \
  "SAT_PATH_CFE_CANCELAMENTO $DIR/CFe/Cancelamento" "IMP_IMPRESSORA $DIR/extrato.pdf" "IMP_MOSTRA_PREVIEW N"; do
  # shellcheck disable=SC2086
  a param set $kv >/dev/null
done
a sat activate >/dev/null
a cash open >/dev/null
backoffice_start "$DIR" "$ROOT" >/dev/null

BANCO="$DIR/KestroPdv.db"
HOJE="$(date +%Y-%m-%d)"
: >"$DIR/gravadas.txt"
: >"$DIR/wal-apagado.txt"
FIM=$((SECONDS + DURACAO))

# The watch: the writer's open files, as often as the machine allows.
(
  while [ "$SECONDS" -lt "$FIM" ]; do
    p="$(cat "$DIR/writer.pid" 2>/dev/null || true)"
    if [ -n "$p" ]; then
      for fd in /proc/"$p"/fd/*; do
        alvo="$(readlink "$fd" 2>/dev/null || true)"
        case "$alvo" in *KestroPdv.db-wal*"(deleted)"* | *KestroPdv.db-shm*"(deleted)"*) echo "$alvo" >>"$DIR/wal-apagado.txt" ;; esac
      done
    fi
    sleep 0.1
  done
) &
PIDS+=($!)

# The manager's side: one command at a time, now and then killed midway (the
# program itself runs in the background, not a function's subshell, so the
# kill reaches it).
(
  n=0
  while [ "$SECONDS" -lt "$FIM" ]; do
    n=$((n + 1))
    case $((RANDOM % 7)) in
      0) cmd=("$ADMIN" --dir "$DIR" report closing --date "$HOJE" --pdf "$DIR/fechamento.pdf") ;;
      1) cmd=("$ADMIN" --dir "$DIR" report movement --date "$HOJE" --pdf "$DIR/movimento.pdf") ;;
      2) cmd=("$ADMIN" --dir "$DIR" param get PARCODCAIXA) ;;
      3) cmd=("$ADMIN" --dir "$DIR" param set PARTIMEOUTCAPMON $((15 + RANDOM % 30))) ;;
      4) cmd=("$ADMIN" --dir "$DIR" integrate --once) ;;
      5) cmd=(sqlite3 "$BANCO" "SELECT COUNT(*), COALESCE(SUM(SanVlr), 0) FROM SANGRIA") ;;
      6) cmd=(sqlite3 "$BANCO" "SELECT COUNT(*) FROM VENDA v JOIN VENDA_CFE c ON c.VENCFE_NUM = v.VENNUM") ;;
    esac
    "${cmd[@]}" >/dev/null 2>>"$DIR/leitor.err" &
    c=$!
    if [ $((RANDOM % 8)) = 0 ]; then
      sleep "0.$((RANDOM % 10))"
      kill -KILL "$c" 2>/dev/null && echo x >>"$DIR/leitor-mortes.txt"
    fi
    wait "$c" 2>/dev/null || true
  done
  echo "$n" >"$DIR/leitor.txt"
) &
PIDS+=($!)

# The checkout's side: runs of a few seconds, about half of them killed.
mortes=0
execucoes=0
while [ "$SECONDS" -lt "$FIM" ]; do
  trecho=$((3 + RANDOM % 10))
  [ $((SECONDS + trecho)) -gt "$FIM" ] && trecho=$((FIM - SECONDS))
  [ "$trecho" -lt 1 ] && break
  "$WRITER" "$DIR" "$trecho" "$DIR/gravadas.txt" 2>>"$DIR/escritor.err" &
  w=$!
  echo "$w" >"$DIR/writer.pid"
  execucoes=$((execucoes + 1))
  if [ $((RANDOM % 2)) = 0 ]; then
    ms=$((RANDOM % (trecho * 1000)))
    sleep "$((ms / 1000)).$(printf '%03d' $((ms % 1000)))"
    kill -KILL "$w" 2>/dev/null && mortes=$((mortes + 1))
  fi
  wait "$w" 2>/dev/null || true
  : >"$DIR/writer.pid"
done
wait "${PIDS[@]}" 2>/dev/null || true
PIDS=()
# The last restart, as the checkout's next start would do it.
"$WRITER" "$DIR" 0 "$DIR/gravadas.txt" 2>>"$DIR/escritor.err" || true

# Refusals are no fault by themselves (a busy database, a kill midway); their last lines help to read a run.
for f in escritor.err leitor.err; do
  [ -s "$DIR/$f" ] && { echo "últimas mensagens de $f:"; tail -n 3 "$DIR/$f" | cut -c1-200; }
done
python3 - "$DIR" "$execucoes" "$mortes" <<'PY'
import os, sqlite3, sys
pasta, execucoes, mortes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def conta(nome):
    try:
        return sum(1 for _ in open(os.path.join(pasta, nome)))
    except FileNotFoundError:
        return 0

db = sqlite3.connect(os.path.join(pasta, "KestroPdv.db"))
try:
    integridade = 0 if db.execute("PRAGMA integrity_check").fetchall() == [("ok",)] else 1
except sqlite3.DatabaseError as e:
    print("integrity_check não pôde rodar:", e)
    integridade = 1
vendas = movimentos = perdidas = duplicadas = 0
for linha in open(os.path.join(pasta, "gravadas.txt"), encoding="utf-8"):
    tipo, marca = linha.split()
    if tipo == "sale":
        vendas += 1
        n = db.execute("SELECT COUNT(*) FROM VENDA_CFE WHERE VENCFE_INFCFE_ID = ?",
                       (marca.removeprefix("CFe"),)).fetchone()[0]
    else:
        movimentos += 1
        n = db.execute("SELECT COUNT(*) FROM SANGRIA WHERE SanObs = ?", (marca,)).fetchone()[0]
    perdidas += n == 0
    duplicadas += n > 1
# Whatever the log could not name: a coupon stored twice.
duplicadas += db.execute("""SELECT COUNT(*) FROM (SELECT VENCFE_INFCFE_ID FROM VENDA_CFE
                            GROUP BY VENCFE_INFCFE_ID HAVING COUNT(*) > 1)""").fetchone()[0]
wal = conta("wal-apagado.txt")
print(f"escritor: {execucoes} execuções, {mortes} mortas com SIGKILL; gravou {vendas} vendas e {movimentos} sangrias")
print(f"leitor: {open(os.path.join(pasta, 'leitor.txt')).read().strip() if os.path.exists(os.path.join(pasta, 'leitor.txt')) else 0} comandos, {conta('leitor-mortes.txt')} mortos com SIGKILL")
print(f"integrity_check não ok: {integridade}")
print(f"gravações confirmadas ausentes: {perdidas}")
print(f"gravações confirmadas em dobro: {duplicadas}")
print(f"-wal/-shm apagados vistos no escritor: {wal}")
sys.exit(1 if integridade or perdidas or duplicadas or wal else 0)
PY
