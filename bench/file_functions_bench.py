"""save and load against the plain way to put the same bytes on disk and back.

Two sets, each written and read with the page cache warm:
  large  16 tensors of 64 MiB (float32), 1 GiB in all
  small  10,000 tensors of 4 KiB
The plain way writes every array with ndarray.tofile into one file and reads each
back with readinto into a fresh NumPy array. Each write starts without the file
and after a sync, so that neither side pays for the other's writeback. Ratios are plain time / velmir time
(1.0 = as fast). Peak resident memory is measured in a child process: load's peak
against the data size, save's peak above the tensors it is given.

    PYTHONPATH=build-py/python python3 bench/file_functions_bench.py [--repeat N]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import textwrap
import time

import numpy as np

import velmir

SETS = {"large": (16, 64 << 20), "small": (10_000, 4 << 10)}
TARGET_TIME = 0.9
TARGET_LOAD_PEAK = 1.1
TARGET_SAVE_PEAK = 0.1


def arrays(count, size):
    rng = np.random.default_rng(1)
    block = rng.integers(0, 255, size, dtype=np.uint8)
    return [np.roll(block, i).view(np.float32) for i in range(count)]


def timed(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def nothing():
    pass


def best_of_pairs(repeat, first, second, before_first=nothing, before_second=nothing):
    """Best times of two runs taken in turns, so that both meet the same state of
    the page cache and of the writeback."""
    a, b = [], []
    for _ in range(repeat):
        before_first()
        a.append(timed(first))
        before_second()
        b.append(timed(second))
    return min(a), min(b)


def fresh_file(path):
    """A write starts from no file and no dirty pages: neither truncating a cached
    file nor the writeback of the previous run is timed."""
    def clean():
        if os.path.exists(path):
            os.unlink(path)
        os.sync()
    return clean


def raw_write(path, data):
    with open(path, "wb") as f:
        for a in data:
            a.tofile(f)


def raw_read(path, data):
    with open(path, "rb", buffering=0) as f:
        for a in data:
            out = np.empty(a.nbytes, np.uint8)
            f.readinto(out)


def measure(name, repeat, directory):
    count, size = SETS[name]
    data = arrays(count, size)
    total = count * size
    tensors = {f"t{i}": velmir.Tensor(a, velmir.float32, [a.size]) for i, a in enumerate(data)}
    raw_path = os.path.join(directory, f"{name}.raw")
    file_path = os.path.join(directory, f"{name}.vlmr")

    raw_write(raw_path, data)  # warm the cache and the allocator
    velmir.save(file_path, tensors)
    write, save = best_of_pairs(repeat, lambda: raw_write(raw_path, data), lambda: velmir.save(file_path, tensors),
                                fresh_file(raw_path), fresh_file(file_path))
    raw_read(raw_path, data)
    velmir.load(file_path)
    read, load = best_of_pairs(repeat, lambda: raw_read(raw_path, data), lambda: velmir.load(file_path))
    file_size = os.path.getsize(file_path)
    os.unlink(raw_path)
    os.unlink(file_path)
    return total, file_size, write, save, read, load


PEAK_CHILD = textwrap.dedent("""
    import os, sys
    import velmir

    def resident():
        with open("/proc/self/status") as f:
            fields = dict(line.split(":", 1) for line in f)
        return int(fields["VmRSS"].split()[0]) * 1024, int(fields["VmHWM"].split()[0]) * 1024

    def reset_peak():
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")

    mode, path, count, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    if mode == "save":
        block = bytes(size)
        tensors = {f"t{i}": velmir.Tensor(block, velmir.uint8, [size]) for i in range(count)}
        del block
        before, _ = resident()
        reset_peak()
        velmir.save(path, tensors)
    else:
        before, _ = resident()
        reset_peak()
        loaded = velmir.load(path)
    _, peak = resident()
    print(peak - before)
""")


def child_peak(mode, path, count, size):
    out = subprocess.run([sys.executable, "-c", PEAK_CHILD, mode, path, str(count), str(size)],
                         capture_output=True, text=True, check=True, env=os.environ)
    return int(out.stdout)


def peaks(name, directory):
    count, size = SETS[name]
    path = os.path.join(directory, f"{name}-peak.vlmr")
    save_extra = child_peak("save", path, count, size)
    load_peak = child_peak("load", path, count, size)
    os.unlink(path)
    return save_extra, load_peak


def verdict(value, target, higher_is_better=True):
    met = value >= target if higher_is_better else value < target
    return "met" if met else "MISSED"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--dir", default=None, help="where the files go (default: a temporary directory)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=args.dir) as directory:
        for name in SETS:
            total, file_size, write, save, read, load = measure(name, args.repeat, directory)
            save_extra, load_peak = peaks(name, directory)
            gib = total / (1 << 30)
            count, size = SETS[name]
            print(f"{name}: {count} x {size >> 10} KiB = {total / (1 << 20):.0f} MiB of data, "
                  f"file {file_size / (1 << 20):.0f} MiB")
            print(f"  write  tofile   {gib / write:6.2f} GiB/s   velmir.save {gib / save:6.2f} GiB/s   "
                  f"ratio {write / save:.2f} (target >= {TARGET_TIME}: {verdict(write / save, TARGET_TIME)})")
            print(f"  read   readinto {gib / read:6.2f} GiB/s   velmir.load {gib / load:6.2f} GiB/s   "
                  f"ratio {read / load:.2f} (target >= {TARGET_TIME}: {verdict(read / load, TARGET_TIME)})")
            print(f"  peak   load {load_peak / total:.3f} x data (target < {TARGET_LOAD_PEAK}: "
                  f"{verdict(load_peak / total, TARGET_LOAD_PEAK, False)})   save {save_extra / total:.3f} x data above "
                  f"the tensors (target < {TARGET_SAVE_PEAK}: {verdict(save_extra / total, TARGET_SAVE_PEAK, False)})")


if __name__ == "__main__":
    main()
