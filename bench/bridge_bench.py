"""Hand-offs between velmir, NumPy and torch: time per call on 1 KiB and 1 GiB
buffers, next to the hand-off a user would pick instead.

    PYTHONPATH=build-py/python python3 bench/bridge_bench.py

None of them copies, so each figure should not depend on the size; the ratio
column compares with the peer on the same buffer.
"""

import gc
import time

import numpy as np
import torch

import velmir

SIZES = {"1 KiB": 1 << 10, "1 GiB": 1 << 30}


def per_call_us(call, calls=20_000, repeats=7):
    """Best mean over `repeats` runs of `calls` calls, in microseconds."""
    best = float("inf")
    for _ in range(repeats):
        gc.disable()
        start = time.perf_counter_ns()
        for _ in range(calls):
            call()
        elapsed = time.perf_counter_ns() - start
        gc.enable()
        best = min(best, elapsed / calls / 1000)
    return best


def main():
    print(f"{'hand-off':<38}{'size':>7}{'us/call':>10}   {'peer':<34}{'us/call':>9}{'ratio':>8}")
    for label, nbytes in SIZES.items():
        with velmir.aligned_allocator():
            array = np.empty(nbytes // 4, dtype=np.float32)
        source = torch.empty(nbytes // 4, dtype=torch.float32)
        t = velmir.from_numpy(array, copy=False)
        assert np.asarray(t).ctypes.data == array.ctypes.data
        rows = [
            ("velmir.from_numpy(a, copy=False)", lambda: velmir.from_numpy(array, copy=False),
             "torch.from_numpy(a)", lambda: torch.from_numpy(array)),
            ("numpy.asarray(t)", lambda: np.asarray(t),
             "numpy.from_dlpack(torch_tensor)", lambda: np.from_dlpack(source)),
            ("t.to_torch()", lambda: t.to_torch(),
             "torch.from_numpy(a)", lambda: torch.from_numpy(array)),
            ("velmir.from_torch(torch_tensor)", lambda: velmir.from_torch(source),
             "numpy.from_dlpack(torch_tensor)", lambda: np.from_dlpack(source)),
        ]
        for name, call, peer_name, peer in rows:
            ours, theirs = per_call_us(call), per_call_us(peer)
            print(f"{name:<38}{label:>7}{ours:>10.2f}   {peer_name:<34}{theirs:>9.2f}{ours / theirs:>8.2f}")
        del t, array, source


if __name__ == "__main__":
    main()
