#!/usr/bin/env python3
"""Fails when product code opens the local database, its -wal or -shm with a
descriptor of its own: closing it would drop the locks SQLite holds on the file
for the process's connections. Only SQLite opens those files.

A file, its opening calls (QFile, QSaveFile, fopen, std::fstream, open(),
QFile::copy) and the names it fills from the database's path are read; an
opening call whose arguments name the database, or such a name, is reported."""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
SKIP = {"tests", "bench", "fuzz", "build", "build-asan", "scripts", "packaging"}

OPENER = re.compile(
    r"\b(?:QFile|QSaveFile|std::(?:i|o)?fstream)\s+\w+\s*[({]"
    r"|(?<![.>\w])(?:fopen|::open|open|QFile::copy|zip_source_file)\s*\("
    r"|\b(?:QFile|QSaveFile|std::(?:i|o)?fstream)\s*[({]")
DB_TEXT = re.compile(r'\.db"|\.db\b["\']|-wal"|-shm"|-journal"|databaseName\(\)|"Data Source"|KestroPdv\.db')
ASSIGN = re.compile(r"\b(\w+)\s*=(?!=)\s*([^;]*)|\bQString\s+(\w+)\s*[({]([^;]*)")


def statements(text):
    # Comments out; statements joined across lines.
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    line = 1
    start = 1
    cur = []
    for ch in text:
        cur.append(ch)
        if ch == "\n":
            line += 1
        if ch in ";{}":
            yield start, "".join(cur).replace("\n", " ")
            cur = []
            start = line


def arguments(s, at):
    # The text between the bracket at `at` and the one that closes it.
    depth = 0
    for i in range(at, len(s)):
        if s[i] in "({":
            depth += 1
        elif s[i] in ")}":
            depth -= 1
            if depth == 0:
                return s[at + 1 : i]
    return s[at + 1 :]


def check(path):
    found = []
    stmts = list(statements(path.read_text(encoding="utf-8", errors="replace")))
    tainted = set()
    for _, s in stmts:
        for m in ASSIGN.finditer(s):
            name, value = (m.group(1), m.group(2)) if m.group(1) else (m.group(3), m.group(4))
            if DB_TEXT.search(value) and not OPENER.search(s):
                tainted.add(name)
    for line, s in stmts:
        for m in OPENER.finditer(s):
            args = arguments(s, m.end() - 1)
            if DB_TEXT.search(args) or any(re.search(r"\b%s\b" % re.escape(t), args) for t in tainted):
                found.append("%s:%d: %s" % (path.relative_to(ROOT), line, s.strip()[:160]))
    return found


def main():
    problems = []
    for path in sorted(ROOT.rglob("*")):
        if path.suffix not in (".cpp", ".h", ".cc", ".hpp"):
            continue
        rel = path.relative_to(ROOT)
        if rel.parts[0] in SKIP or rel.parts[0].startswith("."):
            continue
        problems += check(path)
    for p in problems:
        print(p)
    if problems:
        print("Only SQLite may open the database and its -wal/-shm files (%d place(s))." % len(problems))
        return 1
    print("no product code opens the database with a descriptor of its own")
    return 0


if __name__ == "__main__":
    sys.exit(main())
