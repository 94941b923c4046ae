"""The same exchange as bench_round_trips, driven by a Python websockets client.

usage: python_round_trips.py PORT PASSWORD COUNT WINDOW; prints round trips per second.
"""
import asyncio
import json
import ssl
import sys
import time

import websockets


async def main(port, password, count, window):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE  # the bench controller's certificate is self-signed

    async with websockets.connect(f"wss://127.0.0.1:{port}/api/rpc", ssl=context,
                                  max_size=None) as socket:
        next_id = 0

        async def send(method, params):
            nonlocal next_id
            envelope = {"jsonrpc": "2.0", "id": next_id, "method": method, "params": params}
            next_id += 1
            await socket.send("\r\n\r\n" + json.dumps(envelope))

        async def reply():
            while True:
                message = json.loads(await socket.recv())
                if isinstance(message.get("id"), int):
                    return

        await send("system_auth", ["admin", password])
        await reply()
        start = time.perf_counter()
        sent = done = 0
        while sent < min(window, count):
            await send("ping", [])
            sent += 1
        while done < count:
            await reply()
            done += 1
            if sent < count:
                await send("ping", [])
                sent += 1
        print(f"{count / (time.perf_counter() - start):.1f}")


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])))
