"""from_velmir(t) round trips (t.__velmir__() made and consumed into a new tensor)
of a 1 GiB and a 1 KiB tensor: no byte is copied, so both take the same time.
Beside them: copying the same bytes (the physical cost a copying hand-off pays)
and NumPy's zero-copy view of the same memory (what a user might pick instead).

Run: PYTHONPATH=build-py/python python3 bench/capsule_bench.py
"""

import ctypes
import gc
import timeit

import velmir

SIZES = {"1 GiB": 1 << 30, "1 KiB": 1 << 10}


def tensor_of(size):
    tensor = velmir.Tensor(bytearray(size), velmir.float32, [size // 4])
    # The data buffer's address, read back through the protocol itself.
    capsule = tensor.__velmir__()
    api = ctypes.PyDLL(None)
    api.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    api.PyCapsule_GetPointer.restype = ctypes.c_void_p
    lib = ctypes.CDLL(velmir.__file__)
    handle, data = ctypes.c_void_p(), ctypes.c_void_p()
    parts = api.PyCapsule_GetPointer(capsule, b"velmir_tensor")
    assert lib.velmir_buffer_list_get(ctypes.c_void_p(parts), 0, ctypes.byref(handle)) == 0
    assert lib.velmir_buffer_data_ptr(handle, ctypes.byref(data)) == 0
    return tensor, data.value


def seconds_per_call(function, number):
    return timeit.timeit(function, number=number) / number


def main():
    try:
        import numpy
    except ImportError:
        numpy = None
    tensors = {label: tensor_of(size) for label, size in SIZES.items()}
    # Both sizes measured in alternation, best of many rounds: on a busy machine
    # the slow rounds are other processes, not the work.
    trips = {label: float("inf") for label in SIZES}
    views = dict(trips)
    for _ in range(40):
        for label, size in SIZES.items():
            tensor, source = tensors[label]
            trips[label] = min(trips[label], seconds_per_call(lambda: velmir.from_velmir(tensor), 5000))
            if numpy is not None:
                memory = (ctypes.c_uint8 * size).from_address(source)
                views[label] = min(views[label], seconds_per_call(
                    lambda: numpy.frombuffer(memory, dtype=numpy.float32), 5000))
    print(f"{'size':>6} {'from_velmir us':>15} {'copy of bytes us':>17} {'numpy view us':>14}")
    for label, size in SIZES.items():
        _, source = tensors[label]
        target = (ctypes.c_uint8 * size)()
        number = 3 if size > 1 << 20 else 20000
        copy = min(seconds_per_call(lambda: ctypes.memmove(target, source, size), number) for _ in range(5))
        del target
        gc.collect()
        print(f"{label:>6} {trips[label] * 1e6:15.2f} {copy * 1e6:17.2f} {views[label] * 1e6:14.2f}")
    ratio = trips["1 GiB"] / trips["1 KiB"]
    print(f"1 GiB / 1 KiB round trip: {ratio:.2f} (1.00 = no byte copied); under 5 us each: "
          f"{'yes' if max(trips.values()) < 5e-6 else 'NO'}")


if __name__ == "__main__":
    main()
