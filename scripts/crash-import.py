#!/usr/bin/python3
"""Import crash harness: SIGKILLs `tillfront-admin import-products` at random
moments of a catalogue load, most of them around claiming the file and around
the commit, then runs the import to completion and checks that no product file
was lost, that the catalogue was never partial and that the database passed
PRAGMA integrity_check after every kill. Prints the counts; exit 1 on a fault.

Usage: crash-import.py [--admin PATH] [--kills N] [--products N] [--seed N] [--keep]
"""
import argparse
import os
import random
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "scripts", "demo"))
from gera_catalogo import record  # noqa: E402  (the back office's record layout)


def catalogue(products, version):
    """The product file of one catalogue version: DESCR_IMP carries the version."""
    lines = [f"HDR CATALOGO {version}"]
    for n in range(1, products + 1):
        lines.append(record({
            "PROCOD": str(7890000000000 + n), "PRODES": f"PRODUTO {n} {version}", "PROALI": "18",
            "PROVEN": f"{n % 1000},{n % 100:02d}", "PROUND": "UN", "PROREDICM": "0,00", "PROVRCUSTO": "1,00",
            "PRODESC": "0,00", "PROVRCMS": "0,00", "PROCODINT": str(n), "PROTXTFISAPLTOD": "N",
            "PROFATOR": "1,000", "PROPE": "1,000", "PROOBRFATUNDAUX": "N", "DESCR_IMP": f"VERSAO {version}",
            "PRONCM": "10063021", "PROCST_ICMS": "000", "PROCFOP": "5102",
        }))
    return ("\r\n".join(lines) + "\r\n").encode("cp1252")


class Harness:
    def __init__(self, admin, products, work):
        self.admin = admin
        self.products = products
        self.prog = os.path.join(work, "prog")
        self.cap = os.path.join(work, "cap")
        os.makedirs(self.cap)
        self.input = os.path.join(self.cap, "PRODUTOS.txt")
        self.claimed = self.input + ".capturando"
        self.processed = os.path.join(self.cap, "CAP.txt")
        self.files = {v: catalogue(products, v) for v in ("A", "B")}
        self.admin_ok("init")
        self.admin_ok("param", "set", "PARDIRCAPMONITOR", self.cap + "/")
        self.admin_ok("param", "set", "PARNOMARQCAPPRO", "PRODUTOS")

    def command(self, *args):
        return [self.admin, "--dir", self.prog, *args]

    def admin_ok(self, *args):
        r = subprocess.run(self.command(*args), stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit(f"tillfront-admin {' '.join(args)}: {r.returncode}\n{r.stdout}{r.stderr}")

    def start(self):
        return subprocess.Popen(self.command("import-products"), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def drop(self, version):
        """Puts a finished file in place the way the back office does (written aside, renamed in)."""
        aside = os.path.join(self.cap, ".chegando")
        with open(aside, "wb") as f:
            f.write(self.files[version])
        old = time.time() - 3600  # finished long ago: the import need not wait for it to settle
        os.utime(aside, (old, old))
        os.rename(aside, self.input)

    def pending(self):
        return os.path.exists(self.input) or os.path.exists(self.claimed)

    def read(self, path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def state(self):
        """(integrity ok, loaded version or None when partial)."""
        db = sqlite3.connect(os.path.join(self.prog, "KestroPdv.db"), timeout=30)
        try:
            ok = db.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
            count, versions, version = db.execute(
                "SELECT COUNT(*), COUNT(DISTINCT DESCR_IMP), MIN(DESCR_IMP) FROM PRODUTOS").fetchone()
        finally:
            db.close()
        complete = count == self.products and versions == 1
        return ok, (version.split()[-1] if complete else None)

    def calibrate(self, version, runs=3):
        """[(claim, processed rename, end) in s after start, per run] + the version loaded last."""
        out, last = [], None
        for _ in range(runs):
            self.drop(version)
            t0 = time.monotonic()
            p = self.start()
            claim = rename = None
            while p.poll() is None:
                now = time.monotonic() - t0
                there = os.path.exists(self.claimed)
                if there and claim is None:
                    claim = now
                if not there and claim is not None and rename is None:
                    rename = now
                time.sleep(0.0005)
            end = time.monotonic() - t0
            if p.returncode != 0:
                sys.exit(f"import-products failed during calibration: {p.returncode}")
            out.append((claim if claim is not None else end / 10, rename if rename is not None else end, end))
            last, version = version, "B" if version == "A" else "A"
        return out + [last]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--admin", default=os.path.join(ROOT, "build", "app", "tillfront-admin"))
    ap.add_argument("--kills", type=int, default=200)
    ap.add_argument("--products", type=int, default=100000)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    a = ap.parse_args()
    seed = a.seed if a.seed is not None else random.randrange(1 << 30)
    rnd = random.Random(seed)
    work = tempfile.mkdtemp(prefix="crash-import-")
    try:
        h = Harness(os.path.abspath(a.admin), a.products, work)
        runs = h.calibrate("A")
        expected = runs.pop()
        claim, rename, end = (statistics.median(x) for x in zip(*runs))
        print(f"seed {seed}; {a.products} products; import {end * 1000:.0f} ms, claim at {claim * 1000:.0f} ms, "
              f"processed name at {rename * 1000:.0f} ms (medians of 3)")
        aimed = {"the claim": 0, "the commit": 0, "anywhere": 0}
        moments = {"before the claim": 0, "claimed, not committed": 0, "committed, not renamed": 0,
                   "after the processed name": 0}
        lost = partial = integrity = 0
        for k in range(a.kills):
            if k and k % 20 == 0 and not h.pending():
                # The machine's load drifts: follow it with the last three clean runs.
                more = h.calibrate("B" if expected == "A" else "A", runs=1)
                expected = more.pop()
                runs = runs[-2:] + more
                claim, rename, end = (statistics.median(x) for x in zip(*runs))
            if not h.pending():
                expected = "B" if expected == "A" else "A"
                h.drop(expected)
            r = rnd.random()
            if r < 0.4:
                aimed["the claim"] += 1
                delay = rnd.uniform(max(0.0, claim - 0.02), claim + 0.02)
            elif r < 0.8:  # the commit and the processed rename come last
                aimed["the commit"] += 1
                delay = rnd.uniform(rename - max(0.05, 0.15 * rename), rename + 0.01)
            else:
                aimed["anywhere"] += 1
                delay = rnd.uniform(0, end * 1.1)
            p = h.start()
            time.sleep(max(0.0, delay))
            if p.poll() is None:
                p.send_signal(signal.SIGKILL)
            p.wait()
            ok, version = h.state()
            integrity += not ok
            partial += version is None
            wanted = h.files[expected]
            waiting = h.read(h.input) == wanted or h.read(h.claimed) == wanted
            if os.path.exists(h.claimed):
                moments["committed, not renamed" if version == expected else "claimed, not committed"] += 1
            elif os.path.exists(h.input):
                moments["before the claim"] += 1
            else:
                moments["after the processed name"] += 1
            # Gone from the folder without its catalogue in place: lost.
            if not waiting and not (h.read(h.processed) == wanted and version == expected):
                lost += 1
        # Run to completion.
        for _ in range(3):
            r = subprocess.run(h.command("import-products"), stdin=subprocess.DEVNULL, capture_output=True)
            if r.returncode == 0 and not h.pending():
                break
        ok, version = h.state()
        integrity += not ok
        final_ok = version == expected and h.read(h.processed) == h.files[expected] and not h.pending()
        lost += not final_ok
        leftovers = [n for n in os.listdir(h.cap) if n.endswith(".recusado")]
        print(f"kills: {a.kills}, aimed at " + ", ".join(f"{k}: {v}" for k, v in aimed.items()))
        print("state left by the kill:")
        for k, v in moments.items():
            print(f"  {k}: {v}")
        print(f"lost files: {lost}")
        print(f"partial catalogues: {partial}")
        print(f"integrity_check failures: {integrity}")
        if leftovers:
            print(f"unexpected files: {leftovers}")
        return 1 if lost or partial or integrity or leftovers else 0
    finally:
        if a.keep:
            print(f"work folder: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
