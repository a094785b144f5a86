"""The buffer-handle hash vectors of the C++ tests, recomputed by the interpreter's
own SipHash-1-3: hash(bytes) under PYTHONHASHSEED=0 over the field bytes."""

import json
import os
import pathlib
import re
import subprocess
import sys
import textwrap

VECTORS = pathlib.Path(__file__).resolve().parents[2] / "core" / "tests" / "buffer_handle_hash_test.cpp"
ROW = re.compile(r"\{0x([0-9A-F]+)ULL, 0x([0-9A-F]+)u, 0x([0-9A-F]{2}), (\d), 0x([0-9A-F]{2}), (-?\d+)LL\}")


def cpp_table():
    text = VECTORS.read_text()
    table = text.split("oracle-table-begin", 1)[1].split("oracle-table-end", 1)[0]
    return [(int(a, 16), int(b, 16), int(c, 16), int(d), int(e, 16), int(h)) for a, b, c, d, e, h in ROW.findall(table)]


def field_bytes(byte_size, alignment, device, sync_mode, memory_class):
    """The hash feed: kind indices 9 and 4 stand for private tags, whose byte follows."""
    out = byte_size.to_bytes(8, "little") + alignment.to_bytes(4, "little")
    out += (9 if device >= 0xF0 else device).to_bytes(8, "little") + (bytes([device]) if device >= 0xF0 else b"")
    out += sync_mode.to_bytes(8, "little")
    out += (4 if memory_class >= 0xF0 else memory_class).to_bytes(8, "little")
    out += bytes([memory_class]) if memory_class >= 0xF0 else b""
    return out


def test_the_cpp_vectors_are_the_interpreters_hashes():
    table = cpp_table()
    assert len(table) == 8
    feeds = [field_bytes(*row[:5]).hex() for row in table]
    code = textwrap.dedent("""
        import json, sys
        print(json.dumps([hash(bytes.fromhex(f)) for f in json.loads(sys.argv[1])]))
    """)
    done = subprocess.run([sys.executable, "-c", code, json.dumps(feeds)], capture_output=True, text=True,
                          timeout=60, env={**os.environ, "PYTHONHASHSEED": "0"})
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == [row[5] for row in table]
