#!/usr/bin/env bash
# The sale on the NFC-e path killed with SIGKILL at random moments while the
# state's simulator answers, hangs, answers too late or is down; each kill is
# followed by `tillfront-admin resume`. At the end the simulator answers and
# `tillfront-admin nfce send-pending` runs until nothing waits. Then counts,
# from the store's database and the simulator's state folder: sales without
# a document, sales with two (one cancelled by substitution does not count),
# documents the state holds for no sale, documents never transmitted, and
# numbers between the first and the last reserved that were neither used
# nor reported as void.
#
#   scripts/crash-nfce.sh [RUNS] [BUILD_DIR]     (RUNS defaults to 200)
#
# Run i sells i units, so each document names its run. The first run is not
# killed (the simulator answers): it measures a sale, and the kills fall
# anywhere up to 1.2 times that, plus the client's limit when the simulator
# hangs. Exits non-zero when any count is not zero.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
RUNS="${1:-200}"
# shellcheck disable=SC2034 # read by loja-nfce.sh
BUILD="$(cd "${2:-$ROOT/build}" && pwd)"
export QT_QPA_PLATFORM=offscreen
# shellcheck source=loja-nfce.sh
. "$ROOT/scripts/loja-nfce.sh"

DIR="$(mktemp -d "${TMPDIR:-/tmp}/crash-nfce.XXXXXX")"
# MANTER=1 keeps the folder for a look at what the database and the simulator hold.
trap 'sefazsim_para; if [ -n "${MANTER:-}" ]; then echo "pasta mantida: $DIR"; else rm -rf "$DIR"; fi' EXIT
a() { "$LOJA_ADMIN" --dir "$DIR" "$@"; }
loja_nfce "$DIR"

PRODUTO=7896006716112
MODOS=(responde trava atrasa autorizacao-trava fora)
: >"$DIR/chaves.txt"
: >"$DIR/retomadas.txt"
: >"$DIR/modos.txt"
concluidas=0 mortas=0 recusadas=0 falhas_retomada=0
duracao=1 limite_ms=1000
for i in $(seq 1 "$RUNS"); do
  modo=responde
  [ "$i" -gt 1 ] && modo="${MODOS[RANDOM % ${#MODOS[@]}]}"
  sefazsim_modo "$modo"
  echo "$i $modo" >>"$DIR/modos.txt"
  janela_ms="$limite_ms"
  case "$modo" in trava | atrasa | autorizacao-trava) janela_ms=$((limite_ms + 1200 * LOJA_LIMITE_S)) ;; esac
  # Drawn before the start, so drawing it takes none of the sale's time.
  ms=$(((RANDOM * 32768 + RANDOM) % janela_ms))
  espera="$((ms / 1000)).$(printf '%03d' $((ms % 1000)))"
  inicio="$(date +%s.%N)"
  # The program itself in the background (not a function's subshell), so the kill reaches it.
  "$LOJA_ADMIN" --dir "$DIR" sell --item "$i*$PRODUTO" --pay 1=$((i * 25)) >"$DIR/saida.txt" 2>"$DIR/erro.txt" &
  pid=$!
  if [ "$i" -gt 1 ]; then
    sleep "$espera"
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rc=0
  { wait "$pid"; } 2>/dev/null || rc=$?
  if [ "$i" -eq 1 ]; then
    [ "$rc" -eq 0 ] || { echo "a primeira venda falhou: $(cat "$DIR/erro.txt")" >&2; exit 1; }
    duracao="$(python3 -c "print(round($(date +%s.%N) - $inicio, 3))")"
    limite_ms="$(python3 -c "print(max(1, int(1200 * $duracao)))")"
  fi
  if [ "$rc" -eq 0 ]; then
    concluidas=$((concluidas + 1))
    printf '%s %s\n' "$i" "$(head -n1 "$DIR/saida.txt")" >>"$DIR/chaves.txt"
  elif [ "$rc" -eq 137 ]; then
    mortas=$((mortas + 1))
  else
    # Refused before the kill (e.g. a sale still to settle while the state is out): shown, not counted.
    recusadas=$((recusadas + 1))
    echo "execução $i ($modo): sell terminou com $rc: $(tr '\n' ' ' <"$DIR/erro.txt")" >>"$DIR/recusas.txt"
  fi
  if ! a resume >"$DIR/retomada.txt" 2>&1; then
    falhas_retomada=$((falhas_retomada + 1))
    echo "execução $i ($modo): resume falhou: $(tr '\n' ' ' <"$DIR/retomada.txt")" >>"$DIR/recusas.txt"
  fi
  cat "$DIR/retomada.txt" >>"$DIR/retomadas.txt"
done

# Recovery: the state answers (held requests are processed) and the queue
# drains, one command at a time; then a sale the last resume could not
# settle is, and whatever that queued drains too.
sefazsim_modo responde
envios=0
esvazia() {
  local antes depois
  antes="$(loja_fila)"
  while [ "$envios" -lt 40 ]; do
    envios=$((envios + 1))
    a nfce send-pending >>"$DIR/envios.txt" 2>&1 || true
    depois="$(loja_fila)"
    # A pass that settled nothing would settle nothing the next time either.
    [ "$depois" -gt 0 ] && [ "$depois" -lt "$antes" ] || break
    antes="$depois"
  done
}
esvazia
a resume >>"$DIR/retomadas.txt" 2>&1 || echo "resume final falhou: $(tail -n2 "$DIR/retomadas.txt" | tr '\n' ' ')" >&2
[ "$(loja_fila)" -eq 0 ] || esvazia
sefazsim_para

echo "duração de uma venda sem kill: ${duracao} s"
[ -s "$DIR/recusas.txt" ] && cat "$DIR/recusas.txt"
echo "modos: $(cut -d' ' -f2 "$DIR/modos.txt" | sort | uniq -c | awk '{printf "%s %s, ", $2, $1}' | sed 's/, $//')"
echo "execuções de nfce send-pending na recuperação: $envios"
python3 - "$DIR" "$RUNS" "$concluidas" "$mortas" "$recusadas" "$falhas_retomada" <<'EOF'
import os, sqlite3, sys
pasta, runs, concluidas, mortas, recusadas, falhas_retomada = sys.argv[1], *map(int, sys.argv[2:])
estado = os.path.join(pasta, "nfce", "estado")
db = sqlite3.connect(os.path.join(pasta, "KestroPdv.db"))

def linhas(nome):
    caminho = os.path.join(estado, nome)
    return [l.strip().split(";") for l in open(caminho, encoding="utf-8")] if os.path.exists(caminho) else []

def cstat(chave):
    with open(os.path.join(estado, "protocolos", chave + ".xml"), encoding="utf-8") as f:
        texto = f.read()
    return int(texto.split("<cStat>")[1].split("</cStat>")[0])

# What the state holds: each key with its number, the events, the voided ranges.
autorizadas = {c[0]: c[3] for c in linhas("autorizadas.txt")}
canceladas = {c[0] for c in linhas("eventos.txt") if c[1] in ("110111", "110112")}
validas = {k for k in autorizadas if cstat(k) == 100 and k not in canceladas}
usados = set(autorizadas.values())
inutilizadas = [(c[0], int(c[1]), int(c[2])) for c in linhas("inutilizadas.txt")]

# Every table that ties a key to a sale (the sale's NFC-e and any attempts kept beside it).
venda_da_chave = {}
for (tabela,) in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'"):
    colunas = {r[1].upper() for r in db.execute(f'PRAGMA table_info("{tabela}")')}
    if {"CHAVE", "VENNUM"} <= colunas:
        for chave, vennum in db.execute(f'SELECT CHAVE, VENNUM FROM "{tabela}" WHERE CHAVE IS NOT NULL'):
            venda_da_chave[chave.removeprefix("NFe")] = vennum

situacao = dict(db.execute("SELECT VENNUM, TRIM(VENATUFLG) FROM VENDA"))
por_venda = {}
sem_venda = []
for k in validas:
    v = venda_da_chave.get(k)
    if v is None or situacao.get(v) != "1":
        sem_venda.append(f"{k} (venda {v}, VENATUFLG {situacao.get(v)})")
    else:
        por_venda.setdefault(v, []).append(k)

def run_da_venda(v):
    q = db.execute("SELECT MAX(MOVQTD) FROM MOVIMENTO WHERE MOVNUM = ?", (v,)).fetchone()[0]
    return int(float(q)) if q is not None else None

finalizadas = [v for v, s in situacao.items() if s == "1"]
sem_documento = [v for v in finalizadas if v not in por_venda]
# A key printed to the caller must be the sale's document at the state.
for linha in open(os.path.join(pasta, "chaves.txt"), encoding="utf-8"):
    run, chave = linha.split()
    chave = chave.removeprefix("NFe")
    if chave not in validas and venda_da_chave.get(chave) not in sem_documento:
        sem_documento.append(f"execução {run}: chave impressa {chave} sem documento válido")
duplas = {v: ks for v, ks in por_venda.items() if len(ks) > 1}
pendentes = db.execute("""SELECT VENNUM, CHAVE, SITUACAO, TPEMIS FROM VENDA_NFCE
                          WHERE SITUACAO IN ('CONTINGENCIA', 'PREPARADA', 'ENVIADA')""").fetchall()

serie, proximo, cnpj = db.execute(
    "SELECT NFCE_SERIE, NFCE_PROXIMO_NUMERO, NFCE_EMIT_CNPJ FROM PARAMETROS_NFCE").fetchone()
numeros = [n for (n,) in db.execute("SELECT NUMERO FROM VENDA_NFCE WHERE SERIE = ?", (serie,))]
primeiro = min(numeros, default=proximo)
def reportado(n):
    return any(c == f"{cnpj}|{serie}" and de <= n <= ate for c, de, ate in inutilizadas)
lacunas = [n for n in range(primeiro, proximo) if f"{cnpj}|{serie}|{n}" not in usados and not reportado(n)]

integridade = 0 if db.execute("PRAGMA integrity_check").fetchone()[0] == "ok" else 1
por_situacao = dict(db.execute("SELECT SITUACAO, COUNT(*) FROM VENDA_NFCE GROUP BY SITUACAO"))
offline = db.execute("SELECT COUNT(*) FROM VENDA_NFCE WHERE TPEMIS = 9").fetchone()[0]
tentativas = dict(db.execute("SELECT SITUACAO, COUNT(*) FROM TENTATIVA_NFCE GROUP BY SITUACAO")) \
    if db.execute("SELECT 1 FROM sqlite_master WHERE name = 'TENTATIVA_NFCE'").fetchone() else {}
canceladas_retomada = db.execute("SELECT COUNT(*) FROM VENDA WHERE VENATUFLG = '2'").fetchone()[0]

print(f"execuções: {runs} (concluídas antes do kill: {concluidas}, mortas: {mortas}, recusadas: {recusadas}, "
      f"retomadas que falharam: {falhas_retomada})")
print(f"vendas finalizadas: {len(finalizadas)}, canceladas antes do pagamento: {canceladas_retomada}; "
      f"NFC-e por situação: {por_situacao}, emitidas offline: {offline}, tentativas online: {tentativas}")
print(f"no estado: {len(autorizadas)} com protocolo, {len(canceladas)} canceladas, "
      f"{len(inutilizadas)} faixas inutilizadas; números reservados {primeiro}..{proximo - 1}")
def conta(rotulo, itens):
    print(f"{rotulo}: {len(itens)}")
    for x in list(itens)[:20]:
        print(f"  {x}")
conta("vendas sem documento", [f"venda {v} (execução {run_da_venda(v)})" if isinstance(v, int) else v for v in sem_documento])
conta("vendas com dois documentos", [f"venda {v} (execução {run_da_venda(v)}): {ks}" for v, ks in duplas.items()])
conta("documentos no estado sem venda", sem_venda)
conta("documentos nunca transmitidos", [f"venda {v} (execução {run_da_venda(v)}): {s} tpEmis {t} {k}" for v, k, s, t in pendentes])
conta("números nem usados nem inutilizados", lacunas)
print(f"falhas de integrity_check: {integridade}")
sys.exit(1 if sem_documento or duplas or sem_venda or pendentes or lacunas or integridade else 0)
EOF
