#!/usr/bin/env bash
# The outage drill: the state's simulator down while a store sells N sales
# through `tillfront-admin sell`, then back, and `tillfront-admin nfce
# send-pending` until nothing waits. Checks that every sale was issued
# offline, transmitted and authorised, in sale order (numbers ascending with
# the state's protocols); prints the offline sales per second and the time to
# drain the queue, each as the median of the runs with their spread.
#
#   bench/nfce/apagao.sh [SALES] [RUNS] [BUILD_DIR]    (500 sales, 3 runs)
#
# Not a ctest: it takes minutes. Exits non-zero when a check fails.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
VENDAS="${1:-500}"
RODADAS="${2:-3}"
# shellcheck disable=SC2034 # read by loja-nfce.sh
BUILD="$(cd "${3:-$ROOT/build}" && pwd)"
export QT_QPA_PLATFORM=offscreen
# shellcheck source=../../scripts/loja-nfce.sh
. "$ROOT/scripts/loja-nfce.sh"

PRODUTO=7896006716112
BASE="$(mktemp -d "${TMPDIR:-/tmp}/apagao-nfce.XXXXXX")"
trap 'sefazsim_para; if [ -n "${MANTER:-}" ]; then echo "pasta mantida: $BASE"; else rm -rf "$BASE"; fi' EXIT
agora() { date +%s.%N; }
: >"$BASE/figuras.txt"

for r in $(seq 1 "$RODADAS"); do
  DIR="$BASE/$r"
  mkdir -p "$DIR"
  loja_nfce "$DIR"
  sefazsim_modo fora
  inicio="$(agora)"
  for i in $(seq 1 "$VENDAS"); do
    if ! "$LOJA_ADMIN" --dir "$DIR" sell --item "1*$PRODUTO" --pay 1=25 >/dev/null 2>"$DIR/erro.txt"; then
      echo "rodada $r, venda $i com o estado fora: $(tr '\n' ' ' <"$DIR/erro.txt")" >&2
      exit 1
    fi
  done
  fim_vendas="$(agora)"

  sefazsim_modo responde
  envios=0
  antes="$(loja_fila)"
  inicio_fila="$(agora)"
  while [ "$antes" -gt 0 ]; do
    envios=$((envios + 1))
    "$LOJA_ADMIN" --dir "$DIR" nfce send-pending >>"$DIR/envios.txt" 2>&1 || true
    depois="$(loja_fila)"
    if [ "$depois" -ge "$antes" ]; then
      echo "rodada $r: nfce send-pending não avançou ($depois na fila): $(tail -n3 "$DIR/envios.txt" | tr '\n' ' ')" >&2
      break
    fi
    antes="$depois"
  done
  fim_fila="$(agora)"
  sefazsim_para

  python3 - "$DIR" "$VENDAS" <<'EOF' || exit 1
import os, sqlite3, sys
pasta, vendas = sys.argv[1], int(sys.argv[2])
db = sqlite3.connect(os.path.join(pasta, "KestroPdv.db"))
estado = os.path.join(pasta, "nfce", "estado")
caminho = os.path.join(estado, "autorizadas.txt")
# In the state's order of authorisation: key, protocol, number.
ordem = [l.strip().split(";") for l in open(caminho, encoding="utf-8")] if os.path.exists(caminho) else []
linhas = db.execute("SELECT VENNUM, CHAVE, NUMERO, TPEMIS, SITUACAO FROM VENDA_NFCE ORDER BY VENNUM").fetchall()
erros = []
if len(linhas) != vendas:
    erros.append(f"{len(linhas)} NFC-e para {vendas} vendas")
offline = [l for l in linhas if l[3] == 9]
if len(offline) != vendas:
    erros.append(f"{len(offline)} emitidas offline de {vendas}")
nao_autorizadas = [l for l in linhas if l[4].strip() != "AUTORIZADA"]
if nao_autorizadas:
    erros.append(f"{len(nao_autorizadas)} não autorizadas, a primeira: {nao_autorizadas[0]}")
cstat = {}
for chave, *_ in ordem:
    texto = open(os.path.join(estado, "protocolos", chave + ".xml"), encoding="utf-8").read()
    cstat[chave] = int(texto.split("<cStat>")[1].split("</cStat>")[0])
no_estado = [l for l in linhas if cstat.get(l[1].removeprefix("NFe")) == 100]
if len(no_estado) != vendas:
    erros.append(f"{len(no_estado)} autorizadas no estado de {vendas}")
numeros = [int(n.split("|")[2]) for _, _, _, n in ordem]
if numeros != sorted(numeros):
    fora = next(i for i in range(1, len(numeros)) if numeros[i] < numeros[i - 1])
    erros.append(f"fora de ordem no estado: número {numeros[fora]} autorizado depois de {numeros[fora - 1]}")
por_venda = [l[2] for l in linhas]
if por_venda != sorted(por_venda):
    erros.append("números da loja fora da ordem das vendas")
for e in erros:
    print("  " + e)
sys.exit(1 if erros else 0)
EOF
  python3 -c "
v, e = $VENDAS, $envios
tv, tf = $fim_vendas - $inicio, $fim_fila - $inicio_fila
print(f'rodada $r: {v} vendas offline em {tv:.1f} s ({v / tv:.2f} vendas/s); fila esvaziada em {tf:.2f} s '
      f'({v / tf:.1f} NFC-e/s, {e} execuções de nfce send-pending)')
print(v / tv, tf, file=open('$BASE/figuras.txt', 'a'))"
done

python3 - "$BASE/figuras.txt" <<'EOF'
import statistics, sys
linhas = [tuple(map(float, l.split())) for l in open(sys.argv[1])]
taxa = [t for t, _ in linhas]
fila = [f for _, f in linhas]
print(f"vendas/s offline: mediana {statistics.median(taxa):.2f} (de {min(taxa):.2f} a {max(taxa):.2f}, {len(taxa)} rodadas)")
print(f"tempo para esvaziar a fila: mediana {statistics.median(fila):.2f} s (de {min(fila):.2f} a {max(fila):.2f})")
EOF
