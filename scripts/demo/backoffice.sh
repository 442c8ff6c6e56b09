# The demo's back office: the reference schema in a private PostgreSQL cluster
# under the demo folder, on a free loopback port, reached by the checkout
# through KestroRetaguarda.udl with a login holding only the grants of
# backoffice/README.md. Sourced by scripts/run.sh:
#   backoffice_start DEMO_DIR ROOT   starts it (creating it on the first run)
#   backoffice_stop                  stops it
# Running as root, the server runs as the system user "postgres".

BO_DB=kestro_retaguarda
BO_LOGIN=kestro_pdv

_bo_bin() {
  local d
  for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -t/ -k5 -n -r); do
    [ -x "$d/initdb" ] && { echo "$d"; return 0; }
  done
  echo "PostgreSQL não encontrado em /usr/lib/postgresql/*/bin" >&2
  return 1
}

# Runs a server tool as the cluster's owner.
_bo_owner() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

_bo_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

_bo_port_busy() {
  python3 -c 'import socket,sys; s=socket.socket(); sys.exit(0 if s.connect_ex(("127.0.0.1",int(sys.argv[1])))==0 else 1)' "$1"
}

_bo_psql() { # database, then psql arguments; as the owner over the private socket
  local db="$1"; shift
  _bo_owner "$BO_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$BO_DIR/sock" -p "$BO_PORT" -U postgres -d "$db" "$@"
}

_bo_write_udl() { # password
  local udl="$BO_DEMO/KestroRetaguarda.udl"
  umask 077
  printf '[oledb]\r\n; Everything after this line is an OLE DB initstring\r\nProvider=PostgreSQL;Data Source=127.0.0.1:%s;Initial Catalog=%s;User ID=%s;Password=%s\r\n' \
    "$BO_PORT" "$BO_DB" "$BO_LOGIN" "$1" >"$udl"
  chmod 600 "$udl"
}

backoffice_start() {
  BO_DEMO="$1"
  local root="$2"
  BO_DIR="$BO_DEMO/retaguarda"
  BO_BIN="$(_bo_bin)"
  local data="$BO_DIR/data" novo=0
  mkdir -p "$BO_DIR/sock"
  if [ "$(id -u)" = 0 ]; then chown postgres: "$BO_DIR" "$BO_DIR/sock"; fi
  chmod 700 "$BO_DIR"

  if [ ! -f "$data/PG_VERSION" ]; then
    novo=1
    _bo_owner "$BO_BIN/initdb" -D "$data" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
      -E UTF8 --no-locale --no-instructions >/dev/null
  fi
  BO_PORT="$(cat "$BO_DIR/porta" 2>/dev/null || true)"
  if [ -n "$BO_PORT" ] && _bo_owner "$BO_BIN/pg_ctl" -D "$data" status >/dev/null 2>&1; then
    echo "Retaguarda de demonstração já em execução (porta $BO_PORT)"
  else
  # The port of the last run, unless another program took it meanwhile.
  if [ -z "$BO_PORT" ] || _bo_port_busy "$BO_PORT"; then BO_PORT="$(_bo_free_port)"; fi
  echo "$BO_PORT" >"$BO_DIR/porta"
  cat >"$BO_DIR/postgresql.demo.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $BO_PORT
unix_socket_directories = '$BO_DIR/sock'
max_connections = ${BO_MAX_CONNECTIONS:-20}
shared_buffers = 32MB
timezone = '${TZ:-America/Sao_Paulo}'
CONF
  if [ "$(id -u)" = 0 ]; then chown postgres: "$BO_DIR/postgresql.demo.conf"; fi
  grep -q "postgresql.demo.conf" "$data/postgresql.conf" ||
    echo "include '$BO_DIR/postgresql.demo.conf'" | _bo_owner tee -a "$data/postgresql.conf" >/dev/null
  _bo_owner "$BO_BIN/pg_ctl" -D "$data" -l "$BO_DIR/servidor.log" -w -t 60 -s start
  fi

  if [ "$novo" = 1 ] || ! _bo_psql postgres -tAc "SELECT 1 FROM pg_database WHERE datname = '$BO_DB'" | grep -q 1; then
    _bo_psql postgres -c "CREATE DATABASE $BO_DB"
  fi
  # Schema, procedures and demo rows are re-runnable: a second run keeps the data.
  local f
  for f in schema.sql procedures.sql seed-demo.sql; do
    _bo_psql "$BO_DB" -f "$root/backoffice/$f" >/dev/null
  done

  # The checkout's login: a fresh random password when its link file is gone.
  local senha=""
  if [ -f "$BO_DEMO/KestroRetaguarda.udl" ]; then
    senha="$(tr -d '\r' <"$BO_DEMO/KestroRetaguarda.udl" | sed -n 's/.*;Password=\([^;]*\).*/\1/p')"
  fi
  if [ -z "$senha" ] || ! _bo_psql postgres -tAc "SELECT 1 FROM pg_roles WHERE rolname = '$BO_LOGIN'" | grep -q 1; then
    senha="$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
  fi
  # The password goes through standard input, never on a command line.
  _bo_psql "$BO_DB" <<SQL >/dev/null
\\set login $BO_LOGIN
\\set senha $senha
SELECT format('CREATE ROLE %I LOGIN', :'login') WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = :'login')
\gexec
SELECT format('ALTER ROLE %I PASSWORD %L', :'login', :'senha')
\gexec
SELECT format('GRANT SELECT ON ALL TABLES IN SCHEMA public TO %I', :'login')
\gexec
SELECT format('GRANT INSERT, UPDATE ON pv_pedido, pv_ped_item, pv_ped_item_imposto, pv_pedido_aux_cupom, pv_ultpreco, cr_titulo, cr_parcelas, pv_pedido_vinc_ecf TO %I', :'login')
\gexec
SELECT format('GRANT DELETE ON pv_pedido_vinc_ecf TO %I', :'login')
\gexec
SELECT format('GRANT UPDATE (versao_pdv) ON pv_caixas TO %I', :'login')
\gexec
SELECT format('GRANT INSERT, UPDATE ON pv_pedido_numeracao, ce_estoque, ce_movto_estoque, pv_nf_totecf TO %I', :'login')
\gexec
SQL
  _bo_write_udl "$senha"

  # The checkout's settings for the demo store (backoffice/seed-demo.sql):
  # company 1, branch 1, cashier 1, consumer 1, conditions 1 to 5, seller 1;
  # sales go to the back office by themselves.
  local kv
  for kv in "PAREMP 1" "Filial 1" "PARCODCAIXA 1" "CliCons 1" "VendPdr 1" "VDRPADRAO_CONVENIO N" \
    "CPG_PDV_Dinheiro 1" "CPG_PDV_Cheque 2" "CPG_PDV_Cartao 3" "CPG_PDV_Ticket 4" "CPG_PDV_Convenio 5" \
    "PARHABVINCPED S" "INTEGRACAO_PDV_AUTOMATICA S" "PARTIMEOUTCAPMON 15"; do
    # shellcheck disable=SC2086
    "$ADMIN" --dir "$BO_DEMO" param set $kv >/dev/null
  done
  echo "Retaguarda de demonstração: PostgreSQL em 127.0.0.1:$BO_PORT, banco $BO_DB ($BO_DIR)"
}

backoffice_stop() {
  [ -n "${BO_DIR:-}" ] && [ -f "$BO_DIR/data/postmaster.pid" ] || return 0
  _bo_owner "$BO_BIN/pg_ctl" -D "$BO_DIR/data" -m fast -w -s stop || true
}

# The embedded-only demo: no back office, no integration thread.
backoffice_off() {
  "$ADMIN" --dir "$1" param set INTEGRACAO_PDV_AUTOMATICA N >/dev/null
  rm -f "$1/KestroRetaguarda.udl"
}
