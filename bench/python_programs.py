"""What `orvanectl programs` does, by a Python websockets client: connect,
check the certificate against its pin, log in, list the programs, print them
(ID, STATE, NAME under a header line) and exit.

usage: python_programs.py PORT USER SHA256:HEX   (the password from $ORVANE_PASSWORD)
Exit codes as orvanectl's: 1 usage, 2 cannot reach the controller, 3 log-in
refused, 4 certificate refused, 5 listing refused.
"""
import asyncio
import os
import sys

import websockets

from python_rpc import Rpc, connect, peer_digest, pin_digest


def refusal(reply):
    """Why the controller refused, or None for a listing it gave."""
    if "error" in reply:
        return str(reply["error"].get("message", reply["error"]))
    result = reply.get("result")
    if not isinstance(result, dict) or result.get("reason") != "success":
        return str(result.get("reason") if isinstance(result, dict) else result)
    return None


def listing_lines(programs):
    rows = [("ID", "STATE", "NAME")]
    rows += [(str(p.get("id", "")), str(p.get("state", "")), str(p.get("name", "")))
             for p in programs if isinstance(p, dict)]
    id_width = max(len(row[0]) for row in rows)
    state_width = max(len(row[1]) for row in rows)
    return [f"{i:{id_width}}  {s:{state_width}}  {n}" for i, s, n in rows]


async def programs(port, user, password, pin):
    # No permessage-deflate: the C++ client does not offer it either.
    async with connect(port, compression=None, open_timeout=10) as socket:
        seen = peer_digest(socket)
        if seen != pin:
            print(f"certificate refused: pinned SHA256:{pin}, presented SHA256:{seen}",
                  file=sys.stderr)
            return 4
        rpc = Rpc(socket)
        reason = refusal(await rpc.call("system_auth", [user, password]))
        if reason is not None:
            print(f"log-in refused: {reason}", file=sys.stderr)
            return 3
        reply = await rpc.call("programs", [])
        reason = refusal(reply)
        if reason is not None:
            print(f"programs refused: {reason}", file=sys.stderr)
            return 5
        print("\n".join(listing_lines(reply["result"].get("value", []))))
        return 0


def main():
    if len(sys.argv) != 4 or pin_digest(sys.argv[3]) is None or "ORVANE_PASSWORD" not in os.environ:
        print("usage: ORVANE_PASSWORD=... python_programs.py PORT USER SHA256:HEX", file=sys.stderr)
        return 1
    try:
        return asyncio.run(programs(int(sys.argv[1]), sys.argv[2], os.environ["ORVANE_PASSWORD"],
                                    pin_digest(sys.argv[3])))
    except (OSError, asyncio.TimeoutError, websockets.WebSocketException) as error:
        print(f"cannot reach the controller: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
