"""What `orvanectl logs --follow` does, by a Python websockets client: connect,
check the pin, log in, then print each "log" notification's line as the
controller sends it, for SECONDS, and exit.

usage: ORVANE_PASSWORD=... python_follow.py PORT USER SHA256:HEX SECONDS
"""
import asyncio
import json
import os
import sys
import time

from python_rpc import Rpc, connect, peer_digest, pin_digest


async def follow(port, user, password, pin, seconds):
    async with connect(port, compression=None, open_timeout=10) as socket:
        if peer_digest(socket) != pin:
            print("certificate refused", file=sys.stderr)
            return 4
        await Rpc(socket).call("system_auth", [user, password])
        out = sys.stdout
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            try:
                frame = await asyncio.wait_for(socket.recv(), left)
            except asyncio.TimeoutError:
                break
            message = json.loads(frame)
            if message.get("method") == "log":
                params = message.get("params", {})
                out.write(f"{params.get('programId')} {params.get('log')}\n")
        out.flush()
        return 0


def main():
    if len(sys.argv) != 5 or pin_digest(sys.argv[3]) is None:
        print(__doc__, file=sys.stderr)
        return 1
    return asyncio.run(follow(int(sys.argv[1]), sys.argv[2], os.environ["ORVANE_PASSWORD"],
                              pin_digest(sys.argv[3]), float(sys.argv[4])))


if __name__ == "__main__":
    sys.exit(main())
