"""The CRC-32C vectors of the C++ tests, recomputed by an independent implementation."""

import pathlib
import re

import pytest

crc32c = pytest.importorskip("crc32c")

VECTORS = pathlib.Path(__file__).resolve().parents[2] / "io" / "tests" / "crc32c_test.cpp"
MASK = (1 << 64) - 1


def splitmix_bytes(n: int) -> bytes:
    state, out = n, bytearray()
    for _ in range(n):
        state = (state + 0x9E3779B97F4A7C15) & MASK
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        out.append((z ^ (z >> 31)) & 0xFF)
    return bytes(out)


def oracle_table():
    text = VECTORS.read_text()
    table = text.split("oracle-table-begin", 1)[1].split("oracle-table-end", 1)[0]
    return [(int(n), int(c, 16)) for n, c in re.findall(r"\{(\d+), 0x([0-9A-F]{8})u\}", table)]


def test_the_cpp_vectors_are_the_independent_checksums():
    table = oracle_table()
    assert len(table) == 16
    for length, expected in table:
        assert crc32c.crc32c(splitmix_bytes(length)) == expected, length


def test_check_value():
    assert crc32c.crc32c(b"123456789") == 0xE3069283
