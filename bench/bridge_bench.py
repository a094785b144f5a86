"""Hand-offs between velmir, NumPy and torch: time per call on 1 KiB and 1 GiB
buffers, next to the hand-off a user would pick instead.

    PYTHONPATH=build-py/python python3 bench/bridge_bench.py

None of them copies, so each figure should not depend on the size; the ratio
column compares with the peer on the same buffer. bfloat16 comes in through the
producer's own DLPack capsule (NumPy has no such dtype); its peer is NumPy's
consumer on a float32 tensor of the same size.

Then the index check of to_scipy against a copy of the index buffers it reads: a
CSR matrix whose one fault is its last column index, so the check reads both
arrays whole and refuses before SciPy is called.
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
        source_bf16 = torch.empty(nbytes // 2, dtype=torch.bfloat16)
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
            ("velmir.from_torch(bfloat16_tensor)", lambda: velmir.from_torch(source_bf16),
             "numpy.from_dlpack(torch_tensor)", lambda: np.from_dlpack(source)),
            ("velmir.from_dlpack(bfloat16_tensor)", lambda: velmir.from_dlpack(source_bf16),
             "numpy.from_dlpack(torch_tensor)", lambda: np.from_dlpack(source)),
        ]
        for name, call, peer_name, peer in rows:
            ours, theirs = per_call_us(call), per_call_us(peer)
            print(f"{name:<38}{label:>7}{ours:>10.2f}   {peer_name:<34}{theirs:>9.2f}{ours / theirs:>8.2f}")
        del t, array, source, source_bf16
    index_check()


def best_seconds(call, repeats=7):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter_ns()
        call()
        best = min(best, (time.perf_counter_ns() - start) / 1e9)
    return best


def refused(call):
    try:
        call()
    except ValueError:
        return
    raise AssertionError("the index check let a fault through")


def index_check():
    print(f"\n{'to_scipy index check':<38}{'index MiB':>10}{'ms':>9}   {'memcpy of the index buffers':<30}{'ms':>6}"
          f"{'ratio':>8}")
    for rows, nnz in [(1 << 10, 1 << 16), (1 << 20, 1 << 24), (1 << 22, 1 << 25)]:
        cols = 1 << 20
        generator = np.random.default_rng(1)
        indptr = np.linspace(0, nnz, rows + 1).astype(np.uint64)
        indices = generator.integers(0, cols, size=nnz, dtype=np.uint64)
        indices[-1] = cols  # the one fault, read last
        t = velmir.Tensor(np.zeros(nnz, dtype=np.float32).tobytes(), velmir.float32, [rows, cols],
                          aux_buffers=[indices.tobytes(), indptr.tobytes()], layout=velmir.CsrLayout(nnz=nnz))
        copies = np.empty_like(indices), np.empty_like(indptr)

        def memcpy():
            np.copyto(copies[0], indices)
            np.copyto(copies[1], indptr)

        check = best_seconds(lambda: refused(t.to_scipy))
        copy = best_seconds(memcpy)
        mib = (indices.nbytes + indptr.nbytes) / (1 << 20)
        print(f"{'t.to_scipy() (refused at the end)':<38}{mib:>10.1f}{check * 1e3:>9.3f}   {'numpy.copyto x 2':<30}"
              f"{copy * 1e3:>6.3f}{check / copy:>8.2f}")


if __name__ == "__main__":
    main()
