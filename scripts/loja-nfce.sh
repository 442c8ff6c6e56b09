# shellcheck shell=bash
# A store on the NFC-e path with sefazsim in a scratch folder, for the NFC-e
# crash harness and the outage drill. Sourced; needs ROOT and BUILD set.
#   loja_nfce DIR           the store: products, the demo's NFC-e settings with
#                           a 2 s client limit, sefazsim answering, cash open
#   sefazsim_modo MODO      responde | trava | atrasa | autorizacao-trava | fora
#   sefazsim_para           stops sefazsim (also what "fora" does)
#   loja_fila               how many documents and attempts wait for the state

# shellcheck source=demo/nfce.sh
. "$ROOT/scripts/demo/nfce.sh"

LOJA_ADMIN="$BUILD/app/tillfront-admin"
LOJA_SEFAZSIM="$BUILD/sefazsim/sefazsim"
# The client's limit; a delayed answer comes after it.
LOJA_LIMITE_S=2

loja_nfce() {
  LOJA="$1"
  local f
  for f in "$LOJA_ADMIN" "$LOJA_SEFAZSIM"; do
    [ -x "$f" ] || { echo "falta $f: compile tillfront-admin e sefazsim" >&2; return 2; }
  done
  local a=("$LOJA_ADMIN" --dir "$LOJA")
  echo SENHA1 | "${a[@]}" init --manager GERENTE >/dev/null
  "${a[@]}" param set PARDIRCAPMONITOR "$LOJA/captura/" >/dev/null
  "${a[@]}" param set PARNOMARQCAPPRO PRODUTOS >/dev/null
  python3 "$ROOT/scripts/demo/gera_catalogo.py" "$LOJA/captura" >/dev/null
  "${a[@]}" import-products >/dev/null
  "${a[@]}" param set IMP_IMPRESSORA "$LOJA/extrato.pdf" >/dev/null
  "${a[@]}" param set IMP_MOSTRA_PREVIEW N >/dev/null
  nfce_start "$LOJA" "$BUILD" "$ROOT" >/dev/null
  LOJA_PORTA="$(cat "$LOJA/nfce/porta")"
  LOJA_ESTADO="$LOJA/nfce/estado"
  "${a[@]}" param set NFCE_TEMPO_LIMITE "$LOJA_LIMITE_S" >/dev/null
  "${a[@]}" cash open >/dev/null
}

sefazsim_para() {
  nfce_stop
}

# Started again on the store's port, so its addresses stay right.
_sefazsim_inicia() {
  _nfce_simulador "$LOJA" "$BUILD" "$LOJA_PORTA" || return 1
  [ "$(cat "$LOJA/nfce/porta")" = "$LOJA_PORTA" ] && return 0
  echo "sefazsim não voltou na porta $LOJA_PORTA; veja $LOJA/Logs/sefazsim.log" >&2
  return 1
}

sefazsim_modo() {
  local ini="$LOJA_ESTADO/falha.ini"
  case "$1" in
    responde) rm -f "$ini" ;;
    # Held until the switch is lifted, then processed: the state has it, the checkout never heard.
    trava) printf '[*]\ntravar=S\n' >"$ini" ;;
    atrasa) printf '[*]\natraso=%d\n' $((LOJA_LIMITE_S * 1000 + 1500)) >"$ini" ;;
    # Status and queries answer; only the authorisation hangs.
    autorizacao-trava) printf '[NFeAutorizacao4]\ntravar=S\n' >"$ini" ;;
    fora) rm -f "$ini"; sefazsim_para; return 0 ;;
    *) echo "modo desconhecido: $1" >&2; return 2 ;;
  esac
  _nfce_pid_vivo "$LOJA/nfce" >/dev/null || _sefazsim_inicia
}

# Offline documents waiting and online attempts not yet settled with the state.
loja_fila() {
  python3 - "$LOJA/KestroPdv.db" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
n = db.execute("SELECT COUNT(*) FROM VENDA_NFCE WHERE SITUACAO IN ('CONTINGENCIA', 'PREPARADA', 'ENVIADA')").fetchone()[0]
if db.execute("SELECT 1 FROM sqlite_master WHERE name = 'TENTATIVA_NFCE'").fetchone():
    n += db.execute("SELECT COUNT(*) FROM TENTATIVA_NFCE WHERE SITUACAO = 'PENDENTE'").fetchone()[0]
print(n)
EOF
}
