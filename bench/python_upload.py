"""The same upload as bench_upload, driven by a Python websockets client.

usage: python_upload.py PORT PASSWORD FOLDER [--archive FILE]
Without --archive the folder is packed with zipfile (DEFLATE, level 6). Prints
"SECONDS SLICES CPU_SECONDS PACK_SECONDS" as bench_upload does.
"""
import asyncio
import json
import os
import sys
import time
import zipfile
from io import BytesIO

from python_rpc import Rpc, connect

SLICE_SIZE = 4000


def read_program_id(folder):
    with open(os.path.join(folder, "program.json"), encoding="utf-8") as file:
        manifest = json.load(file)
    return manifest["id"] if "id" in manifest else manifest[".metadata"]["id"]


def pack(folder):
    buffer = BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
        for here, _, files in os.walk(folder):
            relative = os.path.relpath(here, folder)
            archive.write(here, relative)  # a folder entry: "./", "lib/"
            for name in files:
                name_inside = os.path.normpath(os.path.join(relative, name))
                archive.write(os.path.join(here, name), name_inside)
    return buffer.getvalue()


async def upload(port, password, program_id, archive):
    # No permessage-deflate: the C++ client does not offer it either.
    async with connect(port, compression=None) as socket:
        call = Rpc(socket).call

        def acknowledged(reply):
            result = reply.get("result")
            return isinstance(result, dict) and result.get("status") == 0

        await call("system_auth", ["admin", password])
        start, cpu_start = time.perf_counter(), time.process_time()
        # Each slice is built only when the one before is acknowledged.
        offset = slices = 0
        reply = await call("uploadStart", [program_id, len(archive)])
        while acknowledged(reply) and offset < len(archive):
            piece = archive[offset:offset + SLICE_SIZE]
            reply = await call("uploadSlice", [program_id, offset, len(piece), list(piece)])
            offset += len(piece)
            slices += 1
        if acknowledged(reply):
            reply = await call("uploadEnd", [program_id])
        if not acknowledged(reply):
            sys.exit(f"refused after {slices} slices: {json.dumps(reply)}")
        return time.perf_counter() - start, slices, time.process_time() - cpu_start


def main():
    args = sys.argv[1:]
    if len(args) not in (3, 5) or (len(args) == 5 and args[3] != "--archive"):
        sys.exit("usage: python_upload.py PORT PASSWORD FOLDER [--archive FILE]")
    port, password, folder = int(args[0]), args[1], args[2]
    program_id = read_program_id(folder)
    pack_start = time.perf_counter()
    if len(args) == 5:
        with open(args[4], "rb") as file:
            archive = file.read()
        pack_seconds = 0.0
    else:
        archive = pack(folder)
        pack_seconds = time.perf_counter() - pack_start
    seconds, slices, cpu = asyncio.run(upload(port, password, program_id, archive))
    print(f"{seconds:.4f} {slices} {cpu:.4f} {pack_seconds:.4f}")


if __name__ == "__main__":
    main()
