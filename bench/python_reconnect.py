"""A link kept up by the websockets library's own reconnection: `async for
socket in websockets.connect(...)` connects again after each loss with its
built-in back-off (websockets 10.4: at once after a closed link, then, while
connecting fails, a random 0-5 s, then 3, 5, 8, 13, ... up to 60 s). On every
link it checks the certificate against its pin and logs in, as bench_reconnect
does.

usage: python_reconnect.py PORT USER SHA256:HEX RETURNS   (the password from
$ORVANE_PASSWORD)
Prints, with times on the monotonic clock in nanoseconds (CLOCK_MONOTONIC, the
clock the other processes of the benchmark read):
  up NS                          logged in the first time
  lost NS WAIT_MS                a failed try: the next is due WAIT_MS after NS
  back NS DUE_NS WAIT_MS TRIES   logged in again; the try that succeeded was
                                 due at DUE_NS after WAIT_MS (DUE_NS is the
                                 loss itself when it came at once); TRIES
                                 failed before it
and ends after RETURNS returns. Exit codes: 1 usage, 2 cannot reach the
controller, 3 log-in refused, 4 certificate refused.
"""
import asyncio
import logging
import os
import sys
import time

import websockets

from python_rpc import Rpc, connect, peer_digest, pin_digest
from python_programs import refusal


class BackOff(logging.Handler):
    """Reads each wait of the library's back-off from its log record
    ("reconnecting in %.1f seconds", "retrying in %d seconds"), as the
    library does not report them otherwise."""

    def __init__(self):
        super().__init__(logging.INFO)
        self.was_up = False
        self.first_failure = None
        self.due_ns = None
        self.wait_ms = 0
        self.tries = 0

    def emit(self, record):
        if "seconds" not in record.msg or not record.args:
            return
        if not self.was_up:
            # A first connection that fails is not tried again, as by
            # bench_reconnect: the library would try it for ever.
            self.first_failure = record.exc_info[1] if record.exc_info else record.getMessage()
            asyncio.current_task().cancel()
            return
        now = time.monotonic_ns()
        self.wait_ms = float(record.args[0]) * 1e3
        self.due_ns = now + int(self.wait_ms * 1e6)
        self.tries += 1
        print(f"lost {now} {self.wait_ms:.0f}", flush=True)

    def link_lost(self):
        """The link just ended: the library tries again at once."""
        self.due_ns = time.monotonic_ns()
        self.wait_ms = 0
        self.tries = 0
        print(f"lost {self.due_ns} 0", flush=True)


def back_off_logger(handler):
    logger = logging.getLogger("python_reconnect.client")
    logger.setLevel(logging.INFO)
    logger.propagate = False
    logger.addHandler(handler)
    return logger


async def keep_up(port, user, password, pin, returns):
    back_off = BackOff()
    try:
        return await links(port, user, password, pin, returns, back_off)
    except asyncio.CancelledError:
        if back_off.first_failure is None:
            raise
        print(f"cannot reach the controller: {back_off.first_failure}", file=sys.stderr)
        return 2


async def links(port, user, password, pin, returns, back_off):
    returned = 0
    first = True
    # No permessage-deflate: the C++ client does not offer it either.
    async for socket in connect(port, compression=None, open_timeout=10,
                                logger=back_off_logger(back_off)):
        seen = peer_digest(socket)
        if seen != pin:
            print(f"certificate refused: pinned SHA256:{pin}, presented SHA256:{seen}",
                  file=sys.stderr)
            return 4
        try:
            reason = refusal(await Rpc(socket).call("system_auth", [user, password]))
            now = time.monotonic_ns()
            if reason is not None:
                print(f"log-in refused: {reason}", file=sys.stderr)
                return 3
            if first:
                print(f"up {now}", flush=True)
                first = False
                back_off.was_up = True
            else:
                print(f"back {now} {back_off.due_ns} {back_off.wait_ms:.0f} {back_off.tries}",
                      flush=True)
                returned += 1
                if returned == returns:
                    return 0
            await socket.wait_closed()
        except websockets.ConnectionClosed:
            pass
        if first:
            print("cannot reach the controller: the first link ended before its log-in",
                  file=sys.stderr)
            return 2
        back_off.link_lost()
    return 0


def main():
    if (len(sys.argv) != 5 or pin_digest(sys.argv[3]) is None or not sys.argv[4].isdigit()
            or int(sys.argv[4]) < 1 or "ORVANE_PASSWORD" not in os.environ):
        print("usage: ORVANE_PASSWORD=... python_reconnect.py PORT USER SHA256:HEX RETURNS",
              file=sys.stderr)
        return 1
    try:
        return asyncio.run(keep_up(int(sys.argv[1]), sys.argv[2], os.environ["ORVANE_PASSWORD"],
                                   pin_digest(sys.argv[3]), int(sys.argv[4])))
    except (OSError, asyncio.TimeoutError, websockets.WebSocketException) as error:
        print(f"cannot reach the controller: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
