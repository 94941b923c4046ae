"""The same exchange as bench_round_trips, driven by a Python websockets client.

usage: python_round_trips.py PORT PASSWORD COUNT WINDOW; prints round trips per second.
"""
import asyncio
import sys
import time

from python_rpc import Rpc, connect


async def main(port, password, count, window):
    async with connect(port) as socket:
        rpc = Rpc(socket)
        await rpc.send("system_auth", ["admin", password])
        await rpc.reply()
        start = time.perf_counter()
        sent = done = 0
        while sent < min(window, count):
            await rpc.send("ping", [])
            sent += 1
        while done < count:
            await rpc.reply()
            done += 1
            if sent < count:
                await rpc.send("ping", [])
                sent += 1
        print(f"{count / (time.perf_counter() - start):.1f}")


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])))
