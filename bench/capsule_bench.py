"""from_velmir(t) round trips (t.__velmir__() made and consumed into a new tensor)
of a 1 GiB and a 1 KiB tensor: no byte is copied, so both take the same time.
Beside them: copying the same bytes (the physical cost a copying hand-off pays)
and NumPy's zero-copy view of the same memory (what a user might pick instead).

Run: PYTHONPATH=build-py/python python3 bench/capsule_bench.py
"""

import ctypes
import os
import struct
import sys
import timeit

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "python", "tests"))

import velmir  # noqa: E402
from native_capsules import FLOAT32, NativeProducer, cpu_entries, encode_descriptor  # noqa: E402

SIZES = {"1 GiB": 1 << 30, "1 KiB": 1 << 10}


def tensor_of(size):
    descriptor = encode_descriptor(FLOAT32, [size // 4], cpu_entries([size]))
    producer = NativeProducer(descriptor, [size])
    return velmir.from_velmir(producer), producer


def best_seconds(function, number):
    return min(timeit.repeat(function, number=number, repeat=7)) / number


def main():
    try:
        import numpy
    except ImportError:
        numpy = None
    print(f"{'size':>6} {'from_velmir us':>15} {'copy of bytes us':>17} {'numpy view us':>14}")
    figures = {}
    for label, size in SIZES.items():
        tensor, producer = tensor_of(size)
        trip = best_seconds(lambda: velmir.from_velmir(tensor), 20000)
        target = (ctypes.c_uint8 * size)()
        source = producer.memory[0].address
        number = 3 if size > 1 << 20 else 20000
        copy = best_seconds(lambda: ctypes.memmove(target, source, size), number)
        view = float("nan")
        if numpy is not None:
            memory = (ctypes.c_uint8 * size).from_address(source)
            view = best_seconds(lambda: numpy.frombuffer(memory, dtype=numpy.float32), 20000)
        figures[label] = trip
        print(f"{label:>6} {trip * 1e6:15.2f} {copy * 1e6:17.2f} {view * 1e6:14.2f}")
        del target
    ratio = figures["1 GiB"] / figures["1 KiB"]
    print(f"1 GiB / 1 KiB round trip: {ratio:.2f} (1.00 = no byte copied); limit 5 us each: "
          f"{'met' if max(figures.values()) < 5e-6 else 'NOT met'}")


if __name__ == "__main__":
    main()
