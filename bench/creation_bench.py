"""zeros and full of 256 MiB, against what a user would pick instead (numpy.zeros,
numpy.full of the same size and element type) and against the physical limits
(an anonymous mapping, which the kernel zeroes lazily; a fresh allocation
written once with memset).

Run with the built module on the path:
    PYTHONPATH=build-py/python python3 bench/creation_bench.py
Each figure is the best of many runs, so page-cache and scheduler noise stays out;
the ratio is the other's time over velmir's (1.0 = as fast, above = faster)."""

import ctypes
import mmap
import time

import numpy as np

import velmir

SIZE = 256 << 20
COUNT = SIZE // 8
TARGET = 0.8


def best_seconds(make, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        made = make()
        elapsed = time.perf_counter() - start
        del made
        best = min(best, elapsed)
    return best


def memset_fresh():
    array = np.empty(SIZE, dtype=np.uint8)
    ctypes.memset(array.ctypes.data, 0x3F, SIZE)
    return array


CASES = [
    # (label, velmir, numpy, physical limit, repeats)
    ("zeros float64", lambda: velmir.zeros([COUNT]), lambda: np.zeros(COUNT), lambda: mmap.mmap(-1, SIZE), 200),
    ("full float64", lambda: velmir.full([COUNT], 1.5), lambda: np.full(COUNT, 1.5), memset_fresh, 15),
    ("full complex64", lambda: velmir.full([COUNT], 1 + 2j, dtype=velmir.dtype.complex64),
     lambda: np.full(COUNT, 1 + 2j, dtype=np.complex64), memset_fresh, 15),
    ("ones uint8", lambda: velmir.ones([SIZE], dtype=velmir.uint8), lambda: np.ones(SIZE, dtype=np.uint8),
     memset_fresh, 15),
]


def main():
    print(f"{'256 MiB':<16}{'velmir':>12}{'numpy':>12}{'limit':>12}{'numpy/velmir':>14}{'limit/velmir':>14}")
    failed = []
    for label, ours, theirs, limit, repeats in CASES:
        # Interleaved, so that a change in machine load hits all three alike.
        times = {"ours": float("inf"), "theirs": float("inf"), "limit": float("inf")}
        for _ in range(3):
            times["ours"] = min(times["ours"], best_seconds(ours, repeats // 3 + 1))
            times["theirs"] = min(times["theirs"], best_seconds(theirs, repeats // 3 + 1))
            times["limit"] = min(times["limit"], best_seconds(limit, repeats // 3 + 1))
        ratio = times["theirs"] / times["ours"]
        print(f"{label:<16}{times['ours'] * 1e3:>10.3f}ms{times['theirs'] * 1e3:>10.3f}ms"
              f"{times['limit'] * 1e3:>10.3f}ms{ratio:>14.2f}{times['limit'] / times['ours']:>14.2f}")
        if ratio < TARGET:
            failed.append(label)
    print(f"target: at least {TARGET} of NumPy's speed; " + ("met" if not failed else "missed: " + ", ".join(failed)))


if __name__ == "__main__":
    main()
