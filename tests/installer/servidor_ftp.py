#!/usr/bin/env python3
"""Loopback FTP server for the update tests: one user, one root folder.

Prints "PORTA <n>" once it listens; ends when its standard input closes.
"""
import argparse
import logging
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--raiz", required=True)
    p.add_argument("--usuario", required=True)
    p.add_argument("--senha", required=True)
    p.add_argument("--porta", type=int, default=0)
    p.add_argument("--limite", type=int, default=0, help="bytes per second sent, 0 for no limit")
    a = p.parse_args()
    logging.basicConfig(level=logging.WARNING)

    autorizador = DummyAuthorizer()
    autorizador.add_user(a.usuario, a.senha, a.raiz, perm="elr")
    handler = type("Handler", (FTPHandler,), {})
    handler.authorizer = autorizador
    handler.passive_ports = None
    if a.limite:
        dtp = type("Dtp", (ThrottledDTPHandler,), {})
        dtp.read_limit = a.limite
        dtp.write_limit = a.limite
        handler.dtp_handler = dtp
    servidor = FTPServer(("127.0.0.1", a.porta), handler)
    print("PORTA", servidor.address[1], flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), servidor.close_all()), daemon=True).start()
    try:
        servidor.serve_forever(handle_exit=False)
    except Exception:
        pass


if __name__ == "__main__":
    main()
