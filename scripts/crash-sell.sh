#!/usr/bin/env bash
# Kills `tillfront-admin sell` with SIGKILL at random moments, restarts with
# `tillfront-admin resume` each time, then counts what went wrong: lost sales,
# sales without payments, coupons issued twice, integrity_check failures.
#
#   scripts/crash-sell.sh [RUNS] [BUILD_DIR]     (RUNS defaults to 200)
#
# Run i sells i units of one product, so each coupon the emulator issued
# names its run. The first run is not killed; it measures how long a sale
# takes, and the kills fall anywhere up to 1.2 times that. Exits non-zero
# when any count is not zero.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
RUNS="${1:-200}"
BUILD="$(cd "${2:-$ROOT/build}" && pwd)"
ADMIN="$BUILD/app/tillfront-admin"
SATEMU="$BUILD/satemu/libsatemu.so"
for f in "$ADMIN" "$SATEMU"; do
  [ -e "$f" ] || { echo "falta $f: compile tillfront-admin e satemu" >&2; exit 2; }
done

DIR="$(mktemp -d "${TMPDIR:-/tmp}/crash-sell.XXXXXX")"
trap 'rm -rf "$DIR"' EXIT
export SATEMU_DIR="$DIR/satemu" QT_QPA_PLATFORM=offscreen
a() { "$ADMIN" --dir "$DIR" "$@"; }

echo SENHA1 | a init --manager GERENTE >/dev/null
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

PRODUTO=7896006716112
: >"$DIR/chaves.txt"
: >"$DIR/retomadas.txt"
concluidas=0 mortas=0 falhas_retomada=0
duracao=1 limite_ms=1000
for i in $(seq 1 "$RUNS"); do
  # The first run is not killed: its length spreads the kills over a whole sale.
  # The wait is drawn before the start, so drawing it takes none of the sale's time.
  ms=$((RANDOM * 32768 + RANDOM))
  ms=$((ms % limite_ms))
  espera="$((ms / 1000)).$(printf '%03d' $((ms % 1000)))"
  inicio="$(date +%s.%N)"
  # The program itself in the background (not a function's subshell), so the kill reaches it.
  "$ADMIN" --dir "$DIR" sell --item "$i*$PRODUTO" --pay 1=5000 >"$DIR/saida.txt" 2>"$DIR/erro.txt" &
  pid=$!
  if [ "$i" -gt 1 ]; then
    sleep "$espera"
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rc=0
  { wait "$pid"; } 2>/dev/null || rc=$?
  if [ "$i" -eq 1 ]; then
    duracao="$(python3 -c "print(round($(date +%s.%N) - $inicio, 3))")"
    limite_ms="$(python3 -c "print(max(1, int(1200 * $duracao)))")"
  fi
  if [ "$rc" -eq 0 ]; then
    concluidas=$((concluidas + 1))
    printf '%s %s\n' "$i" "$(head -n1 "$DIR/saida.txt")" >>"$DIR/chaves.txt"
  elif [ "$rc" -eq 137 ]; then
    mortas=$((mortas + 1))
  else
    echo "execução $i: sell terminou com $rc: $(tr '\n' ' ' <"$DIR/erro.txt")" >&2
  fi
  # The restart: an interrupted emission is settled, an unpaid sale cancelled.
  if ! a resume >>"$DIR/retomadas.txt" 2>&1; then
    falhas_retomada=$((falhas_retomada + 1))
    echo "execução $i: resume falhou: $(tail -n3 "$DIR/retomadas.txt" | tr '\n' ' ')" >&2
  fi
done

echo "duração de uma venda sem kill: ${duracao} s"
python3 - "$DIR" "$RUNS" "$concluidas" "$mortas" "$falhas_retomada" <<'EOF'
import glob, os, re, sqlite3, sys
pasta, runs, concluidas, mortas, falhas_retomada = sys.argv[1], int(sys.argv[2]), *map(int, sys.argv[3:])
db = sqlite3.connect(os.path.join(pasta, "KestroPdv.db"))

# Coupons the emulator issued, by run (the item quantity).
emitidos = {}
for f in glob.glob(os.path.join(pasta, "satemu", "cfe", "*.xml")):
    texto = open(f, encoding="utf-8").read()
    if "<CFeCanc" in texto:
        continue
    chave = re.search(r'infCFe Id="CFe(\d{44})"', texto).group(1)
    qtd = int(float(re.search(r"<qCom>([\d.]+)</qCom>", texto).group(1)))
    emitidos.setdefault(qtd, []).append(chave)

gravados = {k: v for k, v in db.execute("SELECT VENCFE_INFCFE_ID, VENCFE_NUM FROM VENDA_CFE")}
run_da_venda = {v: int(float(q)) for v, q in db.execute("SELECT MOVNUM, MAX(MOVQTD) FROM MOVIMENTO GROUP BY MOVNUM")}

duplicados = sum(len(c) - 1 for c in emitidos.values() if len(c) > 1)
# Lost: a coupon the device issued without its record, a key printed to the
# caller that is not stored, a sale marked accepted without its record, a
# paid sale left without its coupon after the restart.
perdidas = sum(1 for c in emitidos.values() for k in c if k.removeprefix("CFe") not in gravados)
for linha in open(os.path.join(pasta, "chaves.txt")):
    run, chave = linha.split()
    if chave.removeprefix("CFe") not in gravados:
        perdidas += 1
perdidas += db.execute("""SELECT COUNT(*) FROM VENDA v WHERE v.VENCFE_COD_RET_SAT = 6000
                          AND NOT EXISTS (SELECT 1 FROM VENDA_CFE c WHERE c.VENCFE_NUM = v.VENNUM)""").fetchone()[0]
perdidas += db.execute("""SELECT COUNT(*) FROM VENDA WHERE VENATUFLG = '1'
                          AND COALESCE(VENCFE_COD_RET_SAT, 0) <> 6000""").fetchone()[0]
sem_pagamento = db.execute("""SELECT COUNT(*) FROM VENDA v WHERE v.VENATUFLG = '1' AND
                              (SELECT COALESCE(SUM(VALOR), 0) FROM PAGTO_VENDA p WHERE p.VENNUM = v.VENNUM) <= 0""").fetchone()[0]
integridade = 0 if db.execute("PRAGMA integrity_check").fetchone()[0] == "ok" else 1
vendidas = db.execute("SELECT COUNT(*) FROM VENDA WHERE VENCFE_COD_RET_SAT = 6000").fetchone()[0]
canceladas = db.execute("SELECT COUNT(*) FROM VENDA WHERE VENATUFLG = '2'").fetchone()[0]

print(f"execuções: {runs} (concluídas antes do kill: {concluidas}, mortas: {mortas}, retomadas que falharam: {falhas_retomada})")
print(f"vendas com CF-e: {vendidas}, vendas sem pagamento canceladas na retomada: {canceladas}")
print(f"vendas perdidas: {perdidas}")
print(f"vendas sem pagamentos: {sem_pagamento}")
print(f"cupons emitidos duas vezes: {duplicados}")
print(f"falhas de integrity_check: {integridade}")
sys.exit(1 if perdidas or sem_pagamento or duplicados or integridade or falhas_retomada else 0)
EOF
