"""The same exchange as bench_round_trips, driven by a Python websockets client.

usage: python_round_trips.py PORT PASSWORD COUNT; prints round trips per second.
"""
import asyncio
import json
import ssl
import sys
import time

import websockets


async def main(port, password, count):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE  # the bench controller's certificate is self-signed
    next_id = 0

    async with websockets.connect(f"wss://127.0.0.1:{port}/api/rpc", ssl=context,
                                  max_size=None) as socket:
        async def round_trip(method, params):
            nonlocal next_id
            awaited = next_id
            next_id += 1
            envelope = {"jsonrpc": "2.0", "id": awaited, "method": method, "params": params}
            await socket.send("\r\n\r\n" + json.dumps(envelope))
            while True:
                message = json.loads(await socket.recv())
                if message.get("id") == awaited:
                    return

        await round_trip("system_auth", ["admin", password])
        start = time.perf_counter()
        for _ in range(count):
            await round_trip("ping", [])
        print(f"{count / (time.perf_counter() - start):.1f}")


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), sys.argv[2], int(sys.argv[3])))
