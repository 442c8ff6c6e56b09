# shellcheck shell=bash
# The demo's NFC-e path. Made once under DEMO/nfce with the openssl tool and
# kept: a test CA, a server certificate for the loopback, the demo store's A1
# certificate (PKCS#12, the CNPJ at the end of the name as ICP-Brasil
# certificates carry it), its password and a CSC. Then sefazsim on a free
# loopback port with mutual TLS, and the checkout's NFC-e settings through
# tillfront-admin param (secrets on standard input, sealed). Sourced by
# scripts/run.sh:
#   nfce_start DEMO_DIR BUILD_DIR ROOT   starts the simulator and sets the checkout on NFC-e
#   nfce_stop                            stops the simulator
#   nfce_off DEMO_DIR BUILD_DIR          sets the checkout back on the SAT
# scripts/demo/sefaz.sh takes the simulator down and back while the checkout
# runs (the outage of the demo); both find it through DEMO/nfce/sefazsim.pid.

NFCE_RAZAO="COMERCIAL EXEMPLO ATACADO E VAREJO LTDA"
NFCE_CNPJ=12345678000195

_nfce_aleatorio() { # characters
  od -An -N"$1" -tx1 /dev/urandom | tr -d ' \n' | tr 'a-f' 'A-F' | cut -c1-"$1"
}

_nfce_pki() { # folder
  local d="$1"
  [ -f "$d/loja.pfx" ] && return 0
  (
    umask 077
    mkdir -p "$d"
    cd "$d" || exit 1
    openssl req -x509 -new -newkey rsa:2048 -nodes -days 3650 -sha256 \
      -subj "/C=BR/O=KestroPDV Demo/CN=AC de teste KestroPDV" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -keyout ac.key -out ac.pem 2>/dev/null
    openssl req -new -newkey rsa:2048 -nodes -subj "/C=BR/O=KestroPDV Demo/CN=localhost" \
      -keyout servidor.key -out servidor.csr 2>/dev/null
    printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment" \
      "extendedKeyUsage=serverAuth" "subjectAltName=DNS:localhost,IP:127.0.0.1" >servidor.ext
    openssl x509 -req -in servidor.csr -CA ac.pem -CAkey ac.key -CAcreateserial -days 825 -sha256 \
      -extfile servidor.ext -out servidor.pem 2>/dev/null
    openssl req -new -newkey rsa:2048 -nodes -subj "/C=BR/O=ICP-Brasil/CN=$NFCE_RAZAO:$NFCE_CNPJ" \
      -keyout a1.key -out a1.csr 2>/dev/null
    printf '%s\n' "basicConstraints=critical,CA:FALSE" \
      "keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment" \
      "extendedKeyUsage=clientAuth,emailProtection" >a1.ext
    openssl x509 -req -in a1.csr -CA ac.pem -CAkey ac.key -CAcreateserial -days 365 -sha256 \
      -extfile a1.ext -out a1.pem 2>/dev/null
    _nfce_aleatorio 16 >senha-a1
    _nfce_aleatorio 36 >csc
    openssl pkcs12 -export -inkey a1.key -in a1.pem -certfile ac.pem -name "$NFCE_RAZAO" \
      -passout file:senha-a1 -out loja.pfx.novo
    # Only the PKCS#12 keeps the store's key; nothing else is issued here.
    rm -f a1.key a1.csr a1.ext a1.pem servidor.csr servidor.ext ac.key ac.srl
    mv loja.pfx.novo loja.pfx
  )
}

# The state's addresses for SP homologation with every web service on the
# simulator; the QR code and lookup pages stay the state's.
_nfce_enderecos() { # root, port, output
  python3 - "$1/fiscal/nfce/dados/sefaz.json" "$2" "$3" <<'EOF'
import json, sys
embutido, porta, saida = sys.argv[1], sys.argv[2], sys.argv[3]
sp = json.load(open(embutido, encoding="utf-8"))["SP"]["2"]
for servico in [k for k in sp if k.startswith("NFe")]:
    sp[servico] = "https://localhost:%s/ws/%s" % (porta, servico)
json.dump({"SP": {"2": sp}}, open(saida, "w", encoding="utf-8"), indent=2)
EOF
}

# A status request with the store's certificate, as the checkout sends it;
# prints "cStat: xMotivo".
_nfce_status() { # folder, port
  local d="$1" porta="$2" resposta
  resposta="$(
    {
      printf 'cert-type = "P12"\ncert = "%s:%s"\n' "$d/loja.pfx" "$(cat "$d/senha-a1")"
    } | curl -sS --max-time 15 -K - --cacert "$d/ac.pem" --tlsv1.2 \
      -H 'Content-Type: application/soap+xml; charset=utf-8; action="http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4/nfeStatusServicoNF"' \
      --data-binary '<?xml version="1.0" encoding="UTF-8"?><soap12:Envelope xmlns:soap12="http://www.w3.org/2003/05/soap-envelope"><soap12:Body><nfeDadosMsg xmlns="http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4"><consStatServ xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><tpAmb>2</tpAmb><cUF>35</cUF><xServ>STATUS</xServ></consStatServ></nfeDadosMsg></soap12:Body></soap12:Envelope>' \
      "https://localhost:$porta/ws/NFeStatusServico4"
  )" || return 1
  local cstat xmotivo
  cstat="$(printf '%s' "$resposta" | sed -n 's:.*<cStat>\([0-9]*\)</cStat>.*:\1:p')"
  xmotivo="$(printf '%s' "$resposta" | sed -n 's:.*<xMotivo>\([^<]*\)</xMotivo>.*:\1:p')"
  [ -n "$cstat" ] || return 1
  echo "$cstat: $xmotivo"
}

_nfce_param() { # admin, demo, column, value
  "$1" --dir "$2" param set "$3" "$4" >/dev/null
}

# The failure switches sefaz.sh writes start with this line; a new run drops them.
NFCE_MARCA_FALHA="# escrito por scripts/demo/sefaz.sh"

# The simulator the demo started, when it still runs: its pid.
_nfce_pid_vivo() { # folder
  local d="$1" pid
  pid="$(cat "$d/sefazsim.pid" 2>/dev/null)" || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
  # Only our own simulator: the pid file may be stale and the number reused.
  local linha
  linha="$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" || return 1
  case "$linha" in *sefazsim*"--estado $d/estado "*) ;; *) return 1 ;; esac
  echo "$pid"
}

# Starts sefazsim on PORT (0: a free one) in the background, outliving the
# shell that started it (sefaz.sh voltar); the port it took goes to
# DEMO/nfce/porta. Returns 1 when it did not start.
_nfce_simulador() { # demo, build, port
  local demo="$1" build="$2" pedida="$3" d="$1/nfce"
  mkdir -p "$d/estado" "$demo/Logs"
  rm -f "$d/porta.novo"
  nohup "$build/sefazsim/sefazsim" --certificado "$d/servidor.pem" --chave "$d/servidor.key" --ac "$d/ac.pem" \
    --estado "$d/estado" --porta "$pedida" --uf SP --ambiente 2 --id-csc 1 --csc-arquivo "$d/csc" \
    >"$d/porta.novo" 2>>"$demo/Logs/sefazsim.log" </dev/null &
  local pid=$!
  echo "$pid" >"$d/sefazsim.pid"
  local porta=""
  for _ in $(seq 1 300); do
    porta="$(sed -n 's/^porta \([0-9]*\)$/\1/p' "$d/porta.novo")"
    [ -n "$porta" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$porta" ]; then
    echo "sefazsim não iniciou; veja $demo/Logs/sefazsim.log" >&2
    return 1
  fi
  echo "$porta" >"$d/porta"
}

nfce_start() {
  local demo="$1" build="$2" root="$3"
  local d="$demo/nfce" admin="$build/app/tillfront-admin"
  _nfce_pki "$d"
  mkdir -p "$d/estado" "$demo/NFCe" "$demo/Logs"
  # A new run starts with the service up.
  if head -n1 "$d/estado/falha.ini" 2>/dev/null | grep -qxF "$NFCE_MARCA_FALHA"; then rm -f "$d/estado/falha.ini"; fi
  rm -f "$d/porta"
  _nfce_simulador "$demo" "$build" 0 || return 1
  local porta
  porta="$(cat "$d/porta")"
  _nfce_enderecos "$root" "$porta" "$d/enderecos.json"
  local status
  if ! status="$(_nfce_status "$d" "$porta")"; then
    echo "sefazsim não respondeu à consulta de status em https://localhost:$porta" >&2
    return 1
  fi

  local kv
  for kv in "NFCE_UF SP" "NFCE_TPAMB 2" "NFCE_SERIE 1" "NFCE_VERSAO_QRCODE 3" "NFCE_ID_CSC 1" \
    "NFCE_TEMPO_LIMITE 30" "NFCE_CERTIFICADO $d/loja.pfx" "NFCE_BUNDLE_AC $d/ac.pem" \
    "NFCE_ARQUIVO_ENDERECOS $d/enderecos.json" "NFCE_PASTA_XML $demo/NFCe" \
    "NFCE_EMIT_CNPJ $NFCE_CNPJ" "NFCE_EMIT_IE 110222336048" "NFCE_EMIT_CRT 3" "NFCE_EMIT_CMUN 3550308" \
    "NFCE_EMIT_CEP 01001000" "NFCE_RESPTEC_CNPJ 11222333000181" "NFCE_RESPTEC_FONE 1130000000"; do
    # shellcheck disable=SC2086
    _nfce_param "$admin" "$demo" $kv
  done
  _nfce_param "$admin" "$demo" NFCE_EMIT_XNOME "$NFCE_RAZAO"
  _nfce_param "$admin" "$demo" NFCE_EMIT_XFANT "MERCADO EXEMPLO - MATRIZ"
  _nfce_param "$admin" "$demo" NFCE_EMIT_XLGR "RUA DAS AMOSTRAS"
  _nfce_param "$admin" "$demo" NFCE_EMIT_NRO 100
  _nfce_param "$admin" "$demo" NFCE_EMIT_XBAIRRO CENTRO
  _nfce_param "$admin" "$demo" NFCE_EMIT_XMUN "SAO PAULO"
  _nfce_param "$admin" "$demo" NFCE_RESPTEC_CONTATO "SUPORTE KESTROPDV"
  _nfce_param "$admin" "$demo" NFCE_RESPTEC_EMAIL "suporte@kestropdv.example"
  _nfce_param "$admin" "$demo" NFCE_MENSAGEM_CONSUMIDOR "Obrigado pela preferência!"
  "$admin" --dir "$demo" param set NFCE_SENHA_CERTIFICADO <"$d/senha-a1" >/dev/null
  "$admin" --dir "$demo" param set NFCE_CSC <"$d/csc" >/dev/null
  _nfce_param "$admin" "$demo" NFCE_EMISSAO NFCE
  NFCE_DEMO="$demo"
  echo "  NFC-e: sefazsim em https://localhost:$porta (status $status); XML em $demo/NFCe"
  echo "  Queda da SEFAZ simulada: bash scripts/demo/sefaz.sh parar|travar|lento|pausado|voltar|status"
}

nfce_stop() {
  [ -n "${NFCE_DEMO:-}" ] || return 0
  local pid
  if pid="$(_nfce_pid_vivo "$NFCE_DEMO/nfce")"; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -f "$NFCE_DEMO/nfce/sefazsim.pid"
}

nfce_off() {
  "$2/app/tillfront-admin" --dir "$1" param set NFCE_EMISSAO SAT >/dev/null
}
