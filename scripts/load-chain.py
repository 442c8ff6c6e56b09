#!/usr/bin/env python3
"""Many checkouts posting into one back office, measured.

Prepares N checkout program folders with tillfront-admin (init, catalogue,
SAT emulator, settings, cash open), spread over the companies of a chain, each
with its own cashier number; starts the reference back office in a private
PostgreSQL cluster on the loopback (scripts/demo/backoffice.sh); sells M sales
at every checkout with `tillfront-admin sell`; then posts them:

  1. one extra checkout posts its M sales alone (the baseline);
  2. the N checkouts post at once, each with its own `tillfront-admin
     integrate`, with the faults: one checkout killed during posting (and
     started again) and the back office restarted, both in the middle.

Then it counts orders posted, orders posted twice, partial orders, sales never
posted, stock balances against the quantities sold, order-number gaps and
repeats per company, and prints throughput, p50/p99 posting time, peak
back-office connections, and the ratios to the checkout posting alone.
With --repeat R the postings are taken back and done again R times on the
same sales, for the spread of the figures. Exits 1 when any of the counts
that must be zero is not.

  load-chain.py [-n N] [-m M] [--companies K] [--no-faults] [--build DIR]
                [--workers W] [--repeat R] [--baseline BUILD] [--seed S] [--keep]
                [--json FILE]
"""
import argparse
import json
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(ROOT, "scripts", "demo"))
import gera_catalogo  # noqa: E402

BO_DB = "kestro_retaguarda"
BO_LOGIN = "kestro_pdv"
STOCK0 = 100000  # opening balance of every product in every branch
SOLO_CASHIER = 100
POSTED = re.compile(r"Integrada Venda PDV: (\d+) - Pedido: (\d+)")

# Products sold by the unit (barcode, internal code): the internal code is
# the record's position in the demo catalogue.
UNIT_PRODUCTS = [(p[0], n) for n, p in enumerate(gera_catalogo.PRODUCTS, start=1)
                 if p[2] == "UN" and p[7] == "1,000" and len(p[0]) == 13]


def log(msg):
    print(msg, flush=True)


class Checkout:
    def __init__(self, base, cashier, company):
        self.cashier = cashier
        self.company = company
        self.dir = os.path.join(base, "pdv%03d" % cashier)
        self.proc = None
        self.reader = None
        self.posted = {}  # sale -> order, from the integration's log lines
        # Sales marked posted in the local database: a posting whose process was
        # killed before its log line still counts.
        self.exported = 0
        self.times = []  # moments of each posting line, per process run
        self.runs = []
        self.lock = threading.Lock()

    def env(self):
        e = dict(os.environ)
        e["SATEMU_DIR"] = os.path.join(self.dir, "satemu")
        return e


class Harness:
    def __init__(self, a):
        self.a = a
        self.build = os.path.abspath(a.build)
        self.admin = os.path.join(self.build, "app", "tillfront-admin")
        self.satemu = os.path.join(self.build, "satemu", "libsatemu.so")
        self.poster = self.admin  # the program that posts
        for f in (self.admin, self.satemu):
            if not os.path.exists(f):
                sys.exit("falta %s: compile tillfront-admin e satemu" % f)
        self.base = tempfile.mkdtemp(prefix="load-chain.")
        os.chmod(self.base, 0o755)  # the cluster's owner must reach its folder
        self.rng = random.Random(a.seed)
        self.bo_dir = None
        self.port = None
        self.bin = None
        self.peak = 0
        self.sampling = False

    # --- tillfront-admin -------------------------------------------------
    def adm(self, ck, *args, stdin=None):
        r = subprocess.run([self.admin, "--dir", ck.dir, *args], input=stdin, env=ck.env(),
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("%s %s: %s%s" % (ck.dir, " ".join(args), r.stdout, r.stderr))
        return r.stdout

    def prepare(self, ck):
        d = ck.dir
        os.makedirs(os.path.join(d, "CFe", "Venda"), exist_ok=True)
        os.makedirs(os.path.join(d, "CFe", "Cancelamento"), exist_ok=True)
        self.adm(ck, "init", "--manager", "GERENTE", stdin="SENHA1\n")
        subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "demo", "gera_catalogo.py"),
                        os.path.join(d, "captura")], check=True, capture_output=True)
        settings = [
            ("PARDIRCAPMONITOR", os.path.join(d, "captura") + "/"), ("PARNOMARQCAPPRO", "PRODUTOS"),
            ("SAT_MODELO", "1"), ("SAT_PATH_DLL", self.satemu), ("SAT_COD_ATIVACAO", "12345678"),
            ("SAT_CODIGO_UF", "35"), ("SAT_NR_SERIE_EQP", "900000001"), ("CONF_IDE_CNPJ", "11222333000181"),
            ("CONF_IDE_ASSINATURA", "KESTROPDV-DEMO-SIGNAC"), ("CONF_EMIT_CNPJ", "12345678000195"),
            ("CONF_EMIT_IE", "110222336048"), ("CONF_IDE_NUMEROCAIXA", "%03d" % ck.cashier),
            ("CONF_INF_CFE_VERSAODADOSENT", "0.08"), ("SAT_PATH_CFE_VENDA", os.path.join(d, "CFe", "Venda")),
            ("SAT_PATH_CFE_CANCELAMENTO", os.path.join(d, "CFe", "Cancelamento")),
            ("IMP_IMPRESSORA", os.path.join(d, "extrato.pdf")), ("IMP_MOSTRA_PREVIEW", "N"),
            ("PAREMP", str(ck.company)), ("Filial", str(ck.company)), ("PARCODCAIXA", str(ck.cashier)),
            ("CliCons", "1"), ("VendPdr", "1"), ("VDRPADRAO_CONVENIO", "N"), ("CPG_PDV_Dinheiro", "1"),
            ("CPG_PDV_Cheque", "2"), ("CPG_PDV_Cartao", "3"), ("CPG_PDV_Ticket", "4"), ("CPG_PDV_Convenio", "5"),
            ("PARTIMEOUTCAPMON", str(self.a.pause)),
        ]
        for k, v in settings:
            self.adm(ck, "param", "set", k, v)
        self.adm(ck, "import-products")
        self.adm(ck, "sat", "activate")
        # A serial number of its own, so coupon keys never meet across checkouts.
        serial = "9%08d" % ck.cashier
        state = os.path.join(d, "satemu", "estado.json")
        with open(state) as f:
            st = json.load(f)
        st["numeroSerie"] = serial
        with open(state, "w") as f:
            json.dump(st, f)
        self.adm(ck, "param", "set", "SAT_NR_SERIE_EQP", serial)
        self.adm(ck, "cash", "open")

    def sell_all(self, ck, m, seed):
        rng = random.Random(seed)
        for _ in range(m):
            args = ["sell"]
            for barcode, _code in rng.sample(UNIT_PRODUCTS, rng.randint(1, 6)):
                args += ["--item", "%d*%s" % (rng.randint(1, 3), barcode)]
            self.adm(ck, *args, "--pay", "1=5000")

    # --- the back office ---------------------------------------------------
    def owner(self, argv):
        return (["runuser", "-u", "postgres", "--"] + argv) if os.getuid() == 0 else argv

    def psql(self, sql, check=True):
        r = subprocess.run(self.owner([os.path.join(self.bin, "psql"), "-X", "-q", "-tA", "-F", "|",
                                       "-v", "ON_ERROR_STOP=1", "-h", os.path.join(self.bo_dir, "sock"),
                                       "-p", self.port, "-U", "postgres", "-d", BO_DB]),
                           input=sql, capture_output=True, text=True)
        if check and r.returncode != 0:
            raise RuntimeError("psql: " + r.stderr)
        return [ln.split("|") for ln in r.stdout.splitlines() if ln]

    def start_backoffice(self, first):
        env = dict(os.environ, ADMIN=self.admin, BO_MAX_CONNECTIONS=str(self.a.max_connections))
        subprocess.run(["bash", "-c", '. "$1/scripts/demo/backoffice.sh" && backoffice_start "$2" "$1"', "_",
                        ROOT, first.dir], env=env, check=True, stdout=subprocess.DEVNULL)
        self.bo_dir = os.path.join(first.dir, "retaguarda")
        with open(os.path.join(self.bo_dir, "porta")) as f:
            self.port = f.read().strip()
        self.bin = sorted((os.path.join("/usr/lib/postgresql", v, "bin") for v in os.listdir("/usr/lib/postgresql")),
                          key=lambda p: int(p.split("/")[4]))[-1]

    def pg_ctl(self, *args):
        subprocess.run(self.owner([os.path.join(self.bin, "pg_ctl"), "-D", os.path.join(self.bo_dir, "data"),
                                   "-l", os.path.join(self.bo_dir, "servidor.log"), "-w", "-t", "60", "-s", *args]),
                       check=True)

    def seed_chain(self, checkouts):
        # Companies 2..K copy company 1 of the demo data: one branch each
        # (branch code = company code), its movement type, conditions and
        # stock. Cashiers copy cashier 1.
        k = self.a.companies
        sql = ["SET datestyle = 'ISO, MDY';"]
        copies = [
            ("tempresa", "cod_emp = 1", "jsonb_build_object('cod_emp', c)", "cod_emp"),
            ("tdivisao", "cod_div = 1", "jsonb_build_object('cod_emp', c, 'cod_div', c)", "cod_div"),
            ("vd_tipomovto", "cod_emp = 1", "jsonb_build_object('cod_emp', c)", None),
            ("vd_parametro", "cod_emp = 1", "jsonb_build_object('cod_emp', c)", None),
            ("tcpg", "cod_emp = 1", "jsonb_build_object('cod_emp', c)", None),
            ("tcpg_itens", "cod_emp = 1", "jsonb_build_object('cod_emp', c)", None),
        ]
        for table, where, change, _ in copies:
            sql.append("INSERT INTO %s SELECT (jsonb_populate_record(t, %s)).* FROM %s t, generate_series(2, %d) c "
                       "WHERE t.%s ON CONFLICT DO NOTHING;" % (table, change, table, k, where))
        for ck in checkouts:
            sql.append("INSERT INTO pv_caixas SELECT (jsonb_populate_record(t, jsonb_build_object('cod_caixa', %d, "
                       "'cod_emp', %d, 'cod_div', %d, 'nr_serie_eqp', NULL, 'descricao', 'CAIXA %d'))).* "
                       "FROM pv_caixas t WHERE cod_caixa = 1 ON CONFLICT DO NOTHING;"
                       % (ck.cashier, ck.company, ck.company, ck.cashier))
        for barcode, code in UNIT_PRODUCTS:
            sql.append("INSERT INTO ce_produtos (cod_prod, descricao, unid, cod_barra, comissao, vr_custo, vr_venda) "
                       "VALUES (%d, 'PRODUTO %d', 'UN', '%s', 1, 1, 2) ON CONFLICT DO NOTHING;" % (code, code, barcode))
        sql.append("INSERT INTO ce_estoque (cod_emp, cod_fil, cod_prod, qtd_estoque) SELECT c, c, p, %d "
                   "FROM generate_series(1, %d) c, unnest(ARRAY[%s]) p ON CONFLICT DO NOTHING;"
                   % (STOCK0, k, ",".join(str(c) for _, c in UNIT_PRODUCTS)))
        self.psql("\n".join(sql))

    def sample_connections(self):
        while self.sampling:
            rows = self.psql("SELECT count(*) FROM pg_stat_activity WHERE usename = '%s'" % BO_LOGIN, check=False)
            if rows:
                self.peak = max(self.peak, int(rows[0][0]))
            time.sleep(0.25)

    # --- posting -------------------------------------------------------------
    def start_integration(self, ck):
        p = subprocess.Popen([self.poster, "--dir", ck.dir, "integrate"], env=ck.env(), stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        run = []
        ck.runs.append(run)
        ck.proc = p

        def read():
            for line in p.stdout:
                m = POSTED.search(line)
                if m:
                    with ck.lock:
                        ck.posted[int(m.group(1))] = int(m.group(2))
                        run.append(time.monotonic())
        ck.reader = threading.Thread(target=read, daemon=True)
        ck.reader.start()

    def stop_integration(self, ck, sig=signal.SIGTERM):
        if ck.proc and ck.proc.poll() is None:
            os.killpg(ck.proc.pid, sig)
        if ck.proc:
            ck.proc.wait()
            ck.reader.join(5)

    def post(self, checkouts, m, faults):
        """Runs every checkout's integration until each posted its m sales."""
        t0 = time.monotonic()
        for ck in checkouts:
            self.start_integration(ck)
        total = len(checkouts) * m
        killed = restarted = False
        deadline = t0 + self.a.timeout
        checked = 0.0
        while time.monotonic() < deadline:
            if time.monotonic() - checked >= 0.5:
                checked = time.monotonic()
                for ck in checkouts:
                    ck.exported = self.exported_count(ck)
            done = sum(self.done(ck) for ck in checkouts)
            if done >= total:
                break
            if faults and not killed and done >= total * 0.3:
                killed = True
                victim = next((ck for ck in checkouts if len(ck.posted) < m - 1), None)
                if victim:
                    # Killed right after a posting line: it dies inside the next one.
                    n = len(victim.posted)
                    while len(victim.posted) == n and victim.proc.poll() is None and time.monotonic() < deadline:
                        time.sleep(0.005)
                    time.sleep(self.rng.uniform(0, 0.05))
                    self.stop_integration(victim, signal.SIGKILL)
                    log("  falha: integração do caixa %d morta (SIGKILL) com %d vendas postadas"
                        % (victim.cashier, len(victim.posted)))
                    time.sleep(1)
                    self.start_integration(victim)
            if faults and not restarted and done >= total * 0.5:
                self.pg_ctl("-m", "fast", "stop")
                log("  falha: retaguarda parada com %d de %d vendas postadas" % (done, total))
                time.sleep(self.a.down)
                self.pg_ctl("start")
                log("  retaguarda de volta")
                restarted = True
            time.sleep(0.05)
        # The time of the last posting, not of noticing it.
        last = max((r[-1] for ck in checkouts for r in ck.runs if r), default=time.monotonic())
        for ck in checkouts:
            self.stop_integration(ck)
        gaps = []
        for ck in checkouts:
            for r in ck.runs:
                gaps += [b - a for a, b in zip(r, r[1:])]
        for ck in checkouts:
            ck.exported = self.exported_count(ck)
        return {"elapsed": last - t0, "posted": sum(self.done(ck) for ck in checkouts), "gaps": gaps,
                "complete": all(self.done(ck) >= m for ck in checkouts)}

    @staticmethod
    def done(ck):
        with ck.lock:
            return max(len(ck.posted), ck.exported)

    @staticmethod
    def exported_count(ck):
        db = sqlite3.connect("file:%s?mode=ro" % os.path.join(ck.dir, "KestroPdv.db"), uri=True, timeout=5)
        try:
            return db.execute("SELECT COUNT(*) FROM VENDA WHERE VENATUFLG IN ('1', '2') "
                              "AND COALESCE(VENEXPORTADO, '') = 'S'").fetchone()[0]
        except sqlite3.OperationalError:
            return 0
        finally:
            db.close()

    # --- the counts ----------------------------------------------------------
    def local_sales(self, ck):
        db = sqlite3.connect("file:%s?mode=ro" % os.path.join(ck.dir, "KestroPdv.db"), uri=True)
        sales = {}
        for num, flag, exported in db.execute(
                "SELECT V.VENNUM, V.VENATUFLG, COALESCE(V.VENEXPORTADO, '') FROM VENDA V "
                "JOIN VENDA_CFE C ON C.VENCFE_NUM = V.VENNUM WHERE V.VENATUFLG IN ('1', '2')"):
            items = db.execute("SELECT MOVPRO, MOVQTD, COALESCE(MOVATUFLG, '') FROM MOVIMENTO WHERE MOVNUM = ?",
                               (num,)).fetchall()
            sales[num] = {"flag": flag, "exported": exported == "S", "items": items}
        db.close()
        return sales

    def verify(self, checkouts):
        orders = {}
        for emp, ped, ctl, nitems, ntax, naux, nxmin in self.psql(
                "SELECT p.cod_emp, p.cod_ped, p.numvenpdv, "
                "(SELECT count(*) FROM pv_ped_item i WHERE i.cod_emp = p.cod_emp AND i.cod_ped = p.cod_ped), "
                "(SELECT count(*) FROM pv_ped_item_imposto t WHERE t.cod_emp = p.cod_emp AND t.cod_ped = p.cod_ped), "
                "(SELECT count(*) FROM pv_pedido_aux_cupom a WHERE a.cod_emp = p.cod_emp AND a.cod_ped = p.cod_ped), "
                "(SELECT count(DISTINCT x) FROM (SELECT p.xmin::text AS x UNION SELECT i.xmin::text FROM pv_ped_item i "
                " WHERE i.cod_emp = p.cod_emp AND i.cod_ped = p.cod_ped UNION SELECT t.xmin::text FROM "
                " pv_ped_item_imposto t WHERE t.cod_emp = p.cod_emp AND t.cod_ped = p.cod_ped UNION SELECT a.xmin::text "
                " FROM pv_pedido_aux_cupom a WHERE a.cod_emp = p.cod_emp AND a.cod_ped = p.cod_ped) u) "
                "FROM pv_pedido p WHERE p.numvenpdv IS NOT NULL"):
            orders.setdefault((int(emp), ctl), []).append((int(nitems), int(ntax), int(naux), int(nxmin)))
        c = {"pedidos": sum(len(v) for v in orders.values()), "duplicados": 0, "parciais": 0, "nao_postadas": 0,
             "estoque_divergente": 0, "lacunas": 0, "repetidos": 0}
        c["duplicados"] = sum(len(v) - 1 for v in orders.values())
        c["duplicados"] += int(self.psql("SELECT count(*) FROM (SELECT chave_acesso FROM pv_pedido_aux_cupom "
                                         "GROUP BY chave_acesso HAVING count(*) > 1) d")[0][0])
        sold = {}
        expected = set()
        for ck in checkouts:
            for num, s in self.local_sales(ck).items():
                key = (ck.company, "%d-%d" % (num, ck.cashier))
                expected.add(key)
                found = orders.get(key)
                if not found or not s["exported"]:
                    c["nao_postadas"] += 1
                    continue
                n = len(s["items"])
                if any(o != (n, n, 1, 1) for o in found):
                    c["parciais"] += 1
                if s["flag"] == "1":
                    for prod, qty, flag in s["items"]:
                        if flag != "2":
                            sold[(ck.company, prod)] = sold.get((ck.company, prod), 0) + qty
        c["pedidos_sem_venda"] = len(set(orders) - expected)
        balances = {(int(e), int(p)): float(q) for e, p, q in self.psql(
            "SELECT cod_emp, cod_prod, qtd_estoque FROM ce_estoque WHERE cod_emp = cod_fil AND cod_prod = ANY "
            "(ARRAY[%s])" % ",".join(str(c) for _, c in UNIT_PRODUCTS))}
        for (emp, prod), q in balances.items():
            if abs(STOCK0 - sold.get((emp, prod), 0) - q) > 1e-6:
                c["estoque_divergente"] += 1
        for emp, n, distinct, top in self.psql("SELECT cod_emp, count(*), count(DISTINCT cod_ped), max(cod_ped) "
                                               "FROM pv_pedido GROUP BY cod_emp"):
            c["repetidos"] += int(n) - int(distinct)
            c["lacunas"] += int(top) - int(distinct)
        return c

    def reset(self, checkouts):
        """Takes every posting back, so the same sales can be posted again."""
        for ck in checkouts:
            ck.posted.clear()
            ck.exported = 0
            ck.runs.clear()
            db = sqlite3.connect(os.path.join(ck.dir, "KestroPdv.db"))
            with db:
                db.execute("UPDATE VENDA SET VENEXPORTADO = NULL")
            db.close()
        self.psql("DELETE FROM pv_pedido WHERE numvenpdv IS NOT NULL; DELETE FROM ce_movto_estoque; "
                  "DELETE FROM pv_ultpreco; DELETE FROM pv_pedido_numeracao; "
                  "UPDATE ce_estoque SET qtd_estoque = %d WHERE cod_prod = ANY (ARRAY[%s]);"
                  % (STOCK0, ",".join(str(c) for _, c in UNIT_PRODUCTS)))

    def deadlocks(self):
        # Counted since the server started: a restart in between drops them.
        return int(self.psql("SELECT deadlocks FROM pg_stat_database WHERE datname = current_database()")[0][0])

    def seq_scans(self):
        return {t: int(n) for t, n in self.psql("SELECT relname, seq_scan FROM pg_stat_user_tables")}

    def cleanup(self):
        if self.bo_dir and os.path.exists(os.path.join(self.bo_dir, "data", "postmaster.pid")):
            try:
                self.pg_ctl("-m", "immediate", "stop")
            except subprocess.CalledProcessError:
                pass
        if not self.a.keep:
            shutil.rmtree(self.base, ignore_errors=True)
        else:
            log("pastas mantidas em " + self.base)


def pct(values, p):
    if not values:
        return float("nan")
    v = sorted(values)
    return v[min(len(v) - 1, max(0, int(round(p / 100 * len(v) + 0.5)) - 1))]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("-n", "--checkouts", type=int, default=20)
    ap.add_argument("-m", "--sales", type=int, default=50)
    ap.add_argument("--companies", type=int, help="companies of the chain (default: one per 5 checkouts)")
    ap.add_argument("--no-faults", action="store_true", help="no kill, no back-office restart")
    ap.add_argument("--build", default=os.environ.get("KPDV_BUILD_DIR", os.path.join(ROOT, "build")))
    ap.add_argument("--workers", type=int, default=4, help="checkouts prepared and selling at once")
    ap.add_argument("--pause", type=int, default=0, help="PARTIMEOUTCAPMON of the checkouts")
    ap.add_argument("--down", type=float, default=3, help="seconds the back office stays down")
    ap.add_argument("--timeout", type=float, default=1800, help="seconds the posting may take")
    ap.add_argument("--max-connections", type=int, default=100)
    ap.add_argument("--seed", type=int, default=2026)
    ap.add_argument("--keep", action="store_true", help="keep the folders and the cluster's data")
    ap.add_argument("--repeat", type=int, default=1, help="post the same sales again this many times")
    ap.add_argument("--baseline", help="another build folder: every round also posts with its tillfront-admin, "
                                       "for a before/after comparison in the same run")
    ap.add_argument("--json", help="also write the figures of every round to this file")
    a = ap.parse_args()
    if a.checkouts < 1 or a.sales < 1:
        ap.error("N e M devem ser positivos")
    a.companies = a.companies or max(1, (a.checkouts + 4) // 5)
    if a.companies > a.checkouts:
        ap.error("mais empresas que caixas")
    for k, v in (("TZ", "America/Sao_Paulo"), ("LANG", "pt_BR.UTF-8"), ("LC_ALL", "pt_BR.UTF-8"),
                 ("QT_QPA_PLATFORM", "offscreen")):
        os.environ.setdefault(k, v)

    h = Harness(a)
    try:
        return run(h, a)
    finally:
        h.cleanup()


def run(h, a):
    n, m = a.checkouts, a.sales
    solo = Checkout(h.base, SOLO_CASHIER, 1)
    chain = [Checkout(h.base, 101 + i, 1 + i % a.companies) for i in range(n)]
    log("Carga da rede: %d caixas em %d empresas, %d vendas cada, falhas: %s (pastas em %s)"
        % (n, a.companies, m, "não" if a.no_faults else "sim", h.base))
    t = time.monotonic()
    h.prepare(solo)
    h.start_backoffice(solo)
    h.seed_chain([solo] + chain)
    udl = os.path.join(solo.dir, "KestroRetaguarda.udl")
    # The demo script set the first folder to company 1, cashier 1: back to its own.
    for k, v in (("PARCODCAIXA", str(SOLO_CASHIER)), ("PARTIMEOUTCAPMON", str(a.pause))):
        h.adm(solo, "param", "set", k, v)

    def prep(ck):
        h.prepare(ck)
        shutil.copy2(udl, os.path.join(ck.dir, "KestroRetaguarda.udl"))
    with ThreadPoolExecutor(a.workers) as ex:
        list(ex.map(prep, chain))
    log("  %d pastas preparadas em %.0f s" % (n + 1, time.monotonic() - t))
    t = time.monotonic()
    with ThreadPoolExecutor(a.workers) as ex:
        list(ex.map(lambda ck: h.sell_all(ck, m, a.seed * 1000 + ck.cashier), [solo] + chain))
    log("  %d vendas feitas em %.0f s" % ((n + 1) * m, time.monotonic() - t))

    posters = [("", h.admin)]
    if a.baseline:
        posters = [("base ", os.path.join(os.path.abspath(a.baseline), "app", "tillfront-admin")),
                   ("atual ", h.admin)]
    results = {name: [] for name, _ in posters}
    first = True
    for rep in range(a.repeat):
        for name, program in posters:
            if not first:
                h.reset([solo] + chain)
            first = False
            h.poster = program
            log("Rodada %d de %d%s:" % (rep + 1, a.repeat, " (%s)" % program if a.baseline else ""))
            results[name].append(measure(h, a, solo, chain))
    if a.json:
        with open(a.json, "w") as f:
            json.dump(results, f, indent=1)
    for name, runs in results.items():
        summary(name, runs)
    return 0 if all(r["ok"] for runs in results.values() for r in runs) else 1


def summary(name, runs):
    if len(runs) > 1 or name:
        log("Resumo %sde %d rodadas (mínimo / mediana / máximo):" % (name, len(runs)))
        for label, get in (("vendas/s um caixa", lambda r: r["sozinho"]["vendas_por_segundo"]),
                           ("vendas/s rede", lambda r: r["rede"]["vendas_por_segundo"]),
                           ("p50 ms um caixa", lambda r: r["sozinho"]["p50_ms"]),
                           ("p99 ms um caixa", lambda r: r["sozinho"]["p99_ms"]),
                           ("p50 ms rede", lambda r: r["rede"]["p50_ms"]),
                           ("p99 ms rede", lambda r: r["rede"]["p99_ms"]),
                           ("razão de vazão", lambda r: r.get("razao_vazao")),
                           ("razão de p99", lambda r: r.get("razao_p99")),
                           ("conexões no pico", lambda r: r["conexoes_pico"]),
                           ("deadlocks", lambda r: r["deadlocks"])):
            v = sorted(x for x in map(get, runs) if x is not None)
            if v:
                log("  %-18s %8.2f / %8.2f / %8.2f" % (label, v[0], v[len(v) // 2], v[-1]))


def measure(h, a, solo, chain):
    n, m = a.checkouts, a.sales
    h.sampling = True
    h.peak = 0
    sampler = threading.Thread(target=h.sample_connections, daemon=True)
    sampler.start()
    alone = h.post([solo], m, False)
    h.peak = 0
    scans0 = h.seq_scans()
    dead0 = h.deadlocks()
    together = h.post(chain, m, not a.no_faults)
    h.sampling = False
    sampler.join()
    scans = {t: v - scans0.get(t, 0) for t, v in h.seq_scans().items()}
    deadlocks = h.deadlocks() - dead0
    counts = h.verify([solo] + chain)

    def figures(r):
        return {"vendas": r["posted"], "segundos": round(r["elapsed"], 2),
                "vendas_por_segundo": round(r["posted"] / r["elapsed"], 2) if r["elapsed"] > 0 else None,
                "p50_ms": round(pct(r["gaps"], 50) * 1000, 1), "p99_ms": round(pct(r["gaps"], 99) * 1000, 1)}
    f1, fn = figures(alone), figures(together)
    out = {"caixas": n, "vendas_por_caixa": m, "empresas": a.companies, "falhas": not a.no_faults,
           "sozinho": f1, "rede": fn, "conexoes_pico": h.peak, "deadlocks": deadlocks, "contagens": counts,
           "varreduras_sequenciais": {t: v for t, v in scans.items() if v > 0}}
    if f1["vendas_por_segundo"] and fn["vendas_por_segundo"]:
        out["razao_vazao"] = round(fn["vendas_por_segundo"] / f1["vendas_por_segundo"], 2)
        out["razao_p99"] = round(fn["p99_ms"] / f1["p99_ms"], 2)

    log("  Postagem (tempo entre postagens seguidas de um caixa):")
    for name, f in (("um caixa sozinho", f1), ("%d caixas juntos" % n, fn)):
        log("    %-18s %5d vendas em %7.1f s: %6.2f vendas/s, p50 %7.1f ms, p99 %7.1f ms"
            % (name, f["vendas"], f["segundos"], f["vendas_por_segundo"] or 0, f["p50_ms"], f["p99_ms"]))
    if "razao_vazao" in out:
        log("    razão rede/sozinho: vazão %.2fx, p99 %.2fx" % (out["razao_vazao"], out["razao_p99"]))
    log("    conexões da retaguarda no pico (login do caixa): %d" % h.peak)
    log("    deadlocks na retaguarda: %d" % deadlocks)
    log("  Contagens:")
    log("    pedidos postados:               %d (esperados %d)" % (counts["pedidos"], (n + 1) * m))
    for k, label in (("duplicados", "pedidos postados duas vezes"), ("parciais", "pedidos parciais"),
                     ("nao_postadas", "vendas nunca postadas"), ("pedidos_sem_venda", "pedidos sem venda"),
                     ("estoque_divergente", "saldos de estoque divergentes"),
                     ("lacunas", "lacunas na numeração"), ("repetidos", "números repetidos")):
        log("    %-31s %d" % (label + ":", counts[k]))
    if out["varreduras_sequenciais"]:
        log("    varreduras sequenciais na postagem: " +
            ", ".join("%s %d" % kv for kv in sorted(out["varreduras_sequenciais"].items())))
    bad = [k for k in ("duplicados", "parciais", "nao_postadas", "pedidos_sem_venda", "estoque_divergente",
                       "lacunas", "repetidos") if counts[k]]
    out["ok"] = not bad and counts["pedidos"] == (n + 1) * m and alone["complete"] and together["complete"]
    if not out["ok"]:
        log("  FALHOU: " + ", ".join(bad or ["postagem incompleta"]))
    return out


if __name__ == "__main__":
    sys.exit(main())
