"""What the Python bench clients share: the TLS context, the certificate pin
and requests framed as the C++ client frames them."""
import hashlib
import json
import ssl

import websockets


def tls_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    # The bench controller's certificate is self-signed: no chain to verify.
    # Where trust matters, the caller checks the pin (check_pin) before it
    # sends a password.
    context.verify_mode = ssl.CERT_NONE
    return context


def connect(port, **options):
    return websockets.connect(f"wss://127.0.0.1:{port}/api/rpc", ssl=tls_context(),
                              max_size=None, **options)


def pin_digest(fingerprint):
    """"SHA256:AB:CD..." (colons and the prefix optional) as 64 lowercase hex digits, or None."""
    text = fingerprint.strip()
    if text[:7].upper() == "SHA256:":
        text = text[7:]
    text = text.replace(":", "").lower()
    if len(text) != 64 or any(c not in "0123456789abcdef" for c in text):
        return None
    return text


def peer_digest(socket):
    """The SHA-256 of the peer's certificate in its DER form, as hex."""
    der = socket.transport.get_extra_info("ssl_object").getpeercert(binary_form=True)
    return hashlib.sha256(der).hexdigest()


class Rpc:
    """Requests framed as the client frames one: "\\r\\n\\r\\n", then the
    envelope with ", " and ": " separators and ASCII escapes, which
    json.dumps uses too."""

    def __init__(self, socket):
        self.socket = socket
        self.next_id = 0

    async def send(self, method, params):
        sent = self.next_id
        envelope = {"jsonrpc": "2.0", "id": sent, "method": method, "params": params}
        self.next_id += 1
        await self.socket.send("\r\n\r\n" + json.dumps(envelope))
        return sent

    async def reply(self):
        """The next reply to any request; notifications are passed over."""
        while True:
            message = json.loads(await self.socket.recv())
            if isinstance(message.get("id"), int):
                return message

    async def call(self, method, params):
        """The reply to this request; anything else is passed over."""
        awaited = await self.send(method, params)
        while True:
            message = json.loads(await self.socket.recv())
            if message.get("id") == awaited:
                return message
