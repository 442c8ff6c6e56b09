#!/usr/bin/env python3
"""Loopback SMTP server for the update tests: keeps every message as a file.

Prints "PORTA <n>" once it listens; ends when its standard input closes.
"""
import asyncio
import os
import sys

from aiosmtpd.smtp import SMTP


class Guarda:
    def __init__(self, pasta):
        self.pasta = pasta
        self.n = 0

    async def handle_DATA(self, server, session, envelope):
        self.n += 1
        caminho = os.path.join(self.pasta, "msg%03d.eml" % self.n)
        with open(caminho + ".tmp", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        os.rename(caminho + ".tmp", caminho)
        return "250 OK"


async def principal(pasta):
    loop = asyncio.get_running_loop()
    guarda = Guarda(pasta)
    servidor = await loop.create_server(lambda: SMTP(guarda, decode_data=False), "127.0.0.1", 0)
    print("PORTA", servidor.sockets[0].getsockname()[1], flush=True)
    await loop.run_in_executor(None, sys.stdin.read)
    servidor.close()


if __name__ == "__main__":
    asyncio.run(principal(sys.argv[1]))
