"""What crafted container files cost to load, each measured in a fresh
interpreter so that nothing else the test process holds counts: a file costs
about what its bytes cost, whatever its rows point at or its names are."""

import json
import os
import struct

import crc32c
import pytest

import velmir

F32 = velmir.float32
MiB = 1 << 20
SANITIZED = os.environ.get("VELMIR_SANITIZED") == "1"

# Runs `call` (an expression over `path`) in the child and prints its outcome,
# processor time and the peak resident memory it added.
CHILD = """
import json, resource, sys, time
import velmir
path = sys.argv[1]
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
def status(field):
    for line in open("/proc/self/status"):
        if line.startswith(field):
            return int(line.split()[1]) * 1024
before = status("VmRSS:")
start = time.process_time()
try:
    result = {call}
    outcome = "ok"
except Exception as error:
    outcome = type(error).__name__ + ": " + str(error)
seconds = time.process_time() - start
print(json.dumps({{"outcome": outcome, "seconds": seconds, "peak": status("VmHWM:") - before}}))
"""


def measured(run_python, path, call):
    report = json.loads(run_python(_with_argv(CHILD.format(call=call), path)))
    print(f"\n{call}: {report['outcome'][:60]!r}, {report['seconds']:.3f} s, peak +{report['peak'] / MiB:.1f} MiB")
    return report


def _with_argv(code, path):
    return f"import sys\nsys.argv = ['child', {str(path)!r}]\n" + code


def rewrite_index(data, rows):
    """`data` with its index replaced by `rows` of (name, descriptor_offset,
    descriptor_length, data_offset, data_length), checksummed again."""
    index_offset, _, kv_offset, kv_length, _ = struct.unpack_from("<QQQII", data, len(data) - 40)
    index = bytearray(struct.pack("<Q", len(rows)))
    for name, descriptor_offset, descriptor_length, data_offset, data_length in rows:
        encoded = name.encode()
        index += struct.pack("<H", len(encoded)) + encoded
        index += struct.pack("<QIQQI", descriptor_offset, descriptor_length, data_offset, data_length, 0)
    trailer = struct.pack("<QQQII", index_offset, len(index), kv_offset, kv_length, crc32c.crc32c(bytes(index)))
    return data[:index_offset] + bytes(index) + trailer + struct.pack("<I", 0) + b"VLMR"


def first_row(data):
    index_offset = struct.unpack_from("<Q", data, len(data) - 40)[0]
    (length,) = struct.unpack_from("<H", data, index_offset + 8)
    return struct.unpack_from("<QIQQ", data, index_offset + 10 + length)


def test_rows_over_one_region_cost_no_more_than_the_file(tmp_path, run_python):
    path = tmp_path / "aliased.vlmr"
    velmir.save(str(path), {"t": velmir.Tensor(bytes(MiB), F32, [MiB // 4])})
    data = path.read_bytes()
    row = first_row(data)
    path.write_bytes(rewrite_index(data, [(f"r{i}", *row) for i in range(300)]))
    assert path.stat().st_size < 1.02 * MiB
    text = ("FileError: invalid frame header: index rows overlap: their records take more than the "
            f"{struct.unpack_from('<Q', data, len(data) - 40)[0] - 64} bytes between header and index")
    for call in ("velmir.load(path)", "velmir.load(path, names=['r299', 'r0', 'r1'])"):
        report = measured(run_python, path, call)
        assert report["outcome"] == text
        if not SANITIZED:
            assert report["peak"] < 16 * MiB
    # One row at a time still loads.
    assert velmir.load(str(path), names=["r7"])["r7"].shape == (MiB // 4,)
