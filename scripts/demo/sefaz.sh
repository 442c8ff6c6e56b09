#!/usr/bin/env bash
# The outage of the demo: takes the simulated state service down and brings
# it back while the checkout runs on NFC-e (bash scripts/run.sh --nfce).
#   parar        stops sefazsim: no connection, the sale goes offline at once
#   travar       sefazsim holds every request: the sale goes offline when the
#                checkout's time limit (NFCE_TEMPO_LIMITE) runs out
#   lento [MS]   every answer MS milliseconds late (5000 by default)
#   pausado      every service answers 108 (service paused)
#   forjar       every protocol is changed after the state signed it: the
#                checkout refuses it and the sale goes offline
#   voltar       no switch, sefazsim running again on the same port
#   status       the simulator's process, its switches and a status request
# The switches are sefazsim's failure file (DEMO/nfce/estado/falha.ini).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${KPDV_BUILD_DIR:-$ROOT/build}"
DEMO="${KPDV_DEMO_DIR:-$ROOT/demo}"
# shellcheck source=nfce.sh
. "$ROOT/scripts/demo/nfce.sh"
D="$DEMO/nfce"
FALHA="$D/estado/falha.ini"

uso() {
  echo "Uso: $0 parar|travar|lento [MS]|pausado|forjar|voltar|status" >&2
  exit 2
}
[ $# -ge 1 ] || uso
if [ ! -f "$D/porta" ] || [ ! -f "$D/loja.pfx" ]; then
  echo "A demonstração NFC-e não foi iniciada: rode antes bash scripts/run.sh --nfce" >&2
  exit 1
fi
PORTA="$(cat "$D/porta")"

# Writes the failure file for every service; a file not written here is the
# person's own and is left as it is.
chave() { # lines of the [*] section
  if [ -f "$FALHA" ] && ! head -n1 "$FALHA" | grep -qxF "$NFCE_MARCA_FALHA"; then
    echo "$FALHA não foi escrito por este script; apague-o ou edite-o à mão." >&2
    exit 1
  fi
  { echo "$NFCE_MARCA_FALHA"; echo "[*]"; printf '%s\n' "$@"; } >"$FALHA.novo"
  mv "$FALHA.novo" "$FALHA"
}
sem_chave() {
  if [ -f "$FALHA" ] && head -n1 "$FALHA" | grep -qxF "$NFCE_MARCA_FALHA"; then rm -f "$FALHA"; fi
}

case "$1" in
  parar)
    [ $# -eq 1 ] || uso
    if pid="$(_nfce_pid_vivo "$D")"; then
      kill "$pid"
      for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      echo "SEFAZ fora do ar: sefazsim (pid $pid) parado. As próximas vendas saem em contingência offline."
    else
      echo "sefazsim já estava parado."
    fi
    ;;
  travar)
    [ $# -eq 1 ] || uso
    chave "travar=S"
    echo "SEFAZ sem resposta: cada pedido fica sem resposta até o tempo limite do caixa (NFCE_TEMPO_LIMITE)."
    ;;
  lento)
    [ $# -le 2 ] || uso
    ms="${2:-5000}"
    case "$ms" in '' | *[!0-9]*) uso ;; esac
    chave "atraso=$ms"
    echo "SEFAZ lenta: cada resposta com $ms ms de atraso."
    ;;
  pausado)
    [ $# -eq 1 ] || uso
    chave "codigo=108" "mensagem=Servico Paralisado Momentaneamente (curto prazo)"
    echo "SEFAZ paralisada: os serviços respondem 108."
    ;;
  forjar)
    [ $# -eq 1 ] || uso
    chave "assinatura=alterada"
    echo "Respostas adulteradas: o número de cada protocolo muda depois da assinatura da SEFAZ."
    ;;
  voltar)
    [ $# -eq 1 ] || uso
    sem_chave
    if pid="$(_nfce_pid_vivo "$D")"; then
      echo "SEFAZ no ar: sefazsim (pid $pid) responde normalmente."
    else
      _nfce_simulador "$DEMO" "$BUILD" "$PORTA"
      echo "SEFAZ de volta: sefazsim (pid $(cat "$D/sefazsim.pid")) em https://localhost:$(cat "$D/porta")."
    fi
    echo "O caixa transmite a fila de contingência na próxima venda (a SEFAZ é consultada no máximo uma vez por minuto);"
    echo "para transmitir agora: $BUILD/app/tillfront-admin --dir $DEMO nfce send-pending"
    ;;
  status)
    [ $# -eq 1 ] || uso
    if pid="$(_nfce_pid_vivo "$D")"; then
      echo "sefazsim: em execução (pid $pid) em https://localhost:$PORTA"
      if [ -f "$FALHA" ]; then
        echo "chaves de falha ($FALHA):"
        grep -v '^#' "$FALHA" | sed 's/^/  /'
      fi
      if resposta="$(_nfce_status "$D" "$PORTA")"; then echo "status: $resposta"; else echo "status: sem resposta"; fi
    else
      echo "sefazsim: parado (SEFAZ fora do ar)"
    fi
    ;;
  *) uso ;;
esac
