"""Tensor construction and accessor costs from Python.

Construction copies the data buffer once into fresh 64-byte-aligned memory, so its
yardstick is the same copy done by the interpreter itself (bytearray(src): a fresh
allocation filled by one memcpy), with a copy into memory already touched as the
physical limit. Accessors and views are measured per call on a rank-4 tensor.

Run: PYTHONPATH=build-py/python python3 bench/tensor_bench.py
"""

import timeit

import velmir

MIB = 1 << 20
SIZE = 64 * MIB


def best(stmt, number, repeat=15, **names):
    return min(timeit.repeat(stmt, number=number, repeat=repeat, globals=names)) / number


def construction():
    src = bytes(range(256)) * (SIZE // 256)
    warm = bytearray(SIZE)
    uint8 = velmir.uint8
    tensor = best("Tensor(src, uint8, [n])", 3, Tensor=velmir.Tensor, src=src, uint8=uint8, n=SIZE)
    fresh = best("bytearray(src)", 3, src=src)
    touched = best("warm[:] = src", 3, src=src, warm=warm)
    gib = SIZE / (1 << 30)
    print(f"construction of a 64 MiB tensor from bytes")
    print(f"  velmir.Tensor(bytes, uint8, [n])  {tensor * 1e3:8.2f} ms  {gib / tensor:6.2f} GiB/s")
    print(f"  bytearray(bytes) (fresh copy)     {fresh * 1e3:8.2f} ms  {gib / fresh:6.2f} GiB/s")
    print(f"  copy into touched memory          {touched * 1e3:8.2f} ms  {gib / touched:6.2f} GiB/s")
    ratio = fresh / tensor
    print(f"  Tensor against a fresh copy: {ratio:.2f} (target >= 0.8) {'met' if ratio >= 0.8 else 'NOT MET'}")
    print(f"  Tensor against the touched-memory copy: {touched / tensor:.2f}")


def accessors():
    t = velmir.Tensor(bytes(2 * 3 * 4 * 5 * 4), velmir.float32, [2, 3, 4, 5])
    rows = [
        ("t.buffer(0) (a view)", "t.buffer(0)"),
        ("t.shape", "t.shape"),
        ("t.dtype", "t.dtype"),
        ("t.layout", "t.layout"),
        ("t.descriptor", "t.descriptor"),
        ("t.ndim (floor: an attribute read)", "t.ndim"),
    ]
    print("accessors of a rank-4 float32 tensor (target: view, shape, dtype, layout < 1 us)")
    for label, stmt in rows:
        seconds = best(stmt, 200_000, repeat=7, t=t)
        mark = "" if label.startswith(("t.descriptor", "t.ndim")) else ("  met" if seconds < 1e-6 else "  NOT MET")
        print(f"  {label:36s} {seconds * 1e9:7.1f} ns{mark}")


if __name__ == "__main__":
    construction()
    accessors()
