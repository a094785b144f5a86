"""velmir beside the formats users pick instead, on the same data and the same disk.

Run through tools/bench.sh, which installs safetensors and psutil first. Each workload
is saved and loaded by every contender in its own best mode; every timed load touches
each 4 KiB page of every result, so lazily mapped loads pay for their page faults.
The arrays are allocated 64-byte aligned (velmir.aligned_allocator), so velmir's
from_numpy shares them; each timed save writes a new file after a sync. Times are the
median of 5 runs after one warm-up; the ratio column is the contender's time over
velmir's (above 1.00: velmir is faster).
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
import timeit

import numpy as np
import psutil

import velmir

try:
    import torch
except ImportError:
    torch = None
try:
    import safetensors.numpy
    import safetensors.torch
except ImportError:
    safetensors = None

PAGE = 4096
RUNS = 5
GiB = 1 << 30
MiB = 1 << 20


# -- workloads: dicts of name -> float32 array -------------------------------------

def checkpoint(scale):
    """The parameter shapes of a 12-layer, 768-wide transformer with a 50257 x 768 embedding."""
    width, layers = 768, 12
    shapes = {"wte": (max(1, int(50257 * scale)), width), "wpe": (1024, width)}
    for layer in range(layers):
        prefix = f"h.{layer}."
        shapes |= {
            prefix + "ln_1.weight": (width,), prefix + "ln_1.bias": (width,),
            prefix + "attn.c_attn.weight": (width, 3 * width), prefix + "attn.c_attn.bias": (3 * width,),
            prefix + "attn.c_proj.weight": (width, width), prefix + "attn.c_proj.bias": (width,),
            prefix + "ln_2.weight": (width,), prefix + "ln_2.bias": (width,),
            prefix + "mlp.c_fc.weight": (width, 4 * width), prefix + "mlp.c_fc.bias": (4 * width,),
            prefix + "mlp.c_proj.weight": (4 * width, width), prefix + "mlp.c_proj.bias": (width,),
        }
    shapes |= {"ln_f.weight": (width,), "ln_f.bias": (width,)}
    rng = np.random.default_rng(1)
    return {name: rng.standard_normal(shape, dtype=np.float32) for name, shape in shapes.items()}


def small_tensors(scale):
    """10,000 tensors of 1 KiB to 16 KiB."""
    rng = np.random.default_rng(2)
    count = max(1, int(10_000 * scale))
    sizes = rng.integers(256, 4096, size=count, endpoint=True)
    return {f"t{index:05d}": rng.standard_normal(int(size), dtype=np.float32) for index, size in enumerate(sizes)}


def one_large(scale):
    """One 2 GiB float32 tensor."""
    rng = np.random.default_rng(3)
    return {"x": rng.standard_normal(int(2 * GiB * scale) // 4, dtype=np.float32)}


WORKLOADS = {
    "W1": ("checkpoint, 12 x 768 transformer", checkpoint),
    "W2": ("10,000 tensors of 1-16 KiB", small_tensors),
    "W3": ("one 2 GiB float32 tensor", one_large),
}


# -- contenders ---------------------------------------------------------------------

def touch(arrays):
    """Reads one byte of every 4 KiB page of every array, all of them held at once."""
    arrays = [np.asarray(array) for array in arrays]
    total = 0
    for array in arrays:
        flat = np.asarray(array).reshape(-1).view(np.uint8)
        total += int(flat[::PAGE].sum())
    return total


def torch_arrays(tensors):
    return [t.numpy() for t in tensors]


def missing_velmir(*names):
    absent = [name for name in names if not hasattr(velmir, name)]
    return f"velmir.{', velmir.'.join(absent)} not in this build yet" if absent else None


def npy_save(path, arrays):
    [array] = arrays.values()
    np.save(path, array)


def npy_load(path):
    return [np.load(path)]


def npz_save(path, arrays):
    np.savez(path, **arrays)


def npz_load(path):
    with np.load(path) as archive:
        return [archive[name] for name in archive.files]


def velmir_save(path, arrays):
    velmir.save(path, {name: velmir.from_numpy(array) for name, array in arrays.items()})


def velmir_load(path):
    return [np.asarray(tensor) for tensor in velmir.load(path).values()]


class Contender:
    """A way to save and load; `prepare` turns the NumPy arrays into what `save` takes;
    `load` returns NumPy arrays (views of what the contender produced)."""

    def __init__(self, name, suffix, save, load, prepare=lambda arrays: arrays, skip=None, workloads=None):
        self.name, self.suffix, self.save, self.load = name, suffix, save, load
        self.prepare, self.skip, self.workloads = prepare, skip, workloads

    def applies_to(self, workload):
        return self.workloads is None or workload in self.workloads


def as_torch(arrays):
    return {name: torch.from_numpy(array) for name, array in arrays.items()}


def contenders():
    no_torch = None if torch else "torch not importable"
    no_safetensors = None if safetensors else "safetensors not importable"
    return [
        Contender("velmir", ".vlm", velmir_save, velmir_load, skip=missing_velmir("save", "load", "from_numpy")),
        Contender("np.save/np.load", ".npy", npy_save, npy_load, workloads={"W3"}),
        Contender("np.savez/np.load", ".npz", npz_save, npz_load, workloads={"W1", "W2"}),
        Contender("safetensors numpy", ".st-np", lambda p, a: safetensors.numpy.save_file(a, p),
                  lambda p: list(safetensors.numpy.load_file(p).values()), skip=no_safetensors),
        Contender("safetensors torch", ".st-pt", lambda p, a: safetensors.torch.save_file(a, p),
                  lambda p: torch_arrays(safetensors.torch.load_file(p).values()),
                  prepare=as_torch, skip=no_safetensors or no_torch),
        Contender("torch.save/torch.load", ".pt", lambda p, a: torch.save(a, p),
                  lambda p: torch_arrays(torch.load(p).values()), prepare=as_torch, skip=no_torch),
        Contender("torch.load mmap=True", ".pt", None,
                  lambda p: torch_arrays(torch.load(p, mmap=True).values()), prepare=as_torch, skip=no_torch),
    ]


# -- measuring ----------------------------------------------------------------------

def median_time(run, before=lambda: None):
    times = []
    for attempt in range(RUNS + 1):
        before()
        start = time.perf_counter()
        run()
        elapsed = time.perf_counter() - start
        if attempt:
            times.append(elapsed)
    return statistics.median(times)


def fresh_file(path):
    """Every timed save writes a new file after a sync, so no contender pays for
    another's writeback or for truncating its own earlier file."""
    if os.path.exists(path):
        os.remove(path)
    os.sync()


def maps_the_file(arrays, path):
    """Whether any of the arrays lies in a memory mapping of `path` (Linux)."""
    real = os.path.realpath(path)
    try:
        with open("/proc/self/maps") as maps:
            ranges = [tuple(int(x, 16) for x in line.split()[0].split("-"))
                      for line in maps if line.rstrip().endswith(real)]
    except OSError:
        return False
    return any(start <= a.__array_interface__["data"][0] < end for a in arrays if a.size for start, end in ranges)


def one_core(run):
    """Runs `run` with this thread allowed a single CPU, so velmir's reader keeps to one thread."""
    allowed = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {min(allowed)})
    try:
        return run()
    finally:
        os.sched_setaffinity(0, allowed)


def drop_cached(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def can_drop_cache(directory):
    if not hasattr(os, "posix_fadvise"):
        return False
    probe = os.path.join(directory, "probe")
    with open(probe, "wb") as file:
        file.write(b"\0" * PAGE)
    try:
        drop_cached(probe)
        return True
    except OSError:
        return False
    finally:
        os.remove(probe)


def child_peak(contender_name, path):
    """Peak resident bytes a load adds, measured in a fresh interpreter."""
    result = subprocess.run([sys.executable, __file__, "--child", contender_name, path],
                            capture_output=True, text=True, check=False)
    if result.returncode != 0:
        return None
    return int(result.stdout.split()[-1])


def resident_peak():
    """The peak resident bytes of this process since the last reset."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def reset_resident_peak():
    """Lets the peak start from what the process holds now (Linux); False where it cannot."""
    try:
        with open("/proc/self/clear_refs", "w") as clear:
            clear.write("5")
        return True
    except OSError:
        return False


def child_main(contender_name, path):
    [contender] = [c for c in contenders() if c.name == contender_name]
    before = psutil.Process().memory_info().rss
    if not reset_resident_peak():
        sys.exit(1)
    touch(contender.load(path))
    print(max(0, resident_peak() - before))


def seconds(value):
    return "-" if value is None else f"{value * 1e3:10.1f} ms"


def ratio(value, reference):
    return "-" if value is None or reference is None else f"{value / reference:6.2f}"


def fastest_peer_line(kind, rows, key, copying_only=False):
    own = rows.get("velmir", {}).get(key)
    peers = [row[key] for name, row in rows.items()
             if name != "velmir" and row.get(key) is not None and not (copying_only and row.get("maps"))]
    which = "fastest peer that copies the bytes" if copying_only else "fastest peer"
    if own is None or not peers:
        return f"velmir {kind}: no figure against the {which} (velmir or every such peer skipped)"
    return f"velmir {kind} is {min(peers) / own:.2f} x the {which}"


def parallel_line(rows):
    own = rows.get("velmir", {})
    if not own.get("one_core"):
        return "parallel reads: no one-core figure (no CPU affinity here)"
    cores = len(os.sched_getaffinity(0))
    return (f"parallel reads: velmir load (warm) {own['warm'] * 1e3:.1f} ms with up to {min(8, cores)} threads "
            f"on {cores} cores, {own['one_core'] * 1e3:.1f} ms held to one core: {own['one_core'] / own['warm']:.2f} x")


def run_workload(label, arrays, directory, cold, chart):
    data_bytes = sum(array.nbytes for array in arrays.values())
    title = WORKLOADS[label][0]
    print(f"\n{label}: {title}: {len(arrays)} tensors, {data_bytes / MiB:.1f} MiB")
    rows = {}
    for contender in contenders():
        if not contender.applies_to(label):
            continue
        if contender.skip:
            print(f"  {contender.name}: skipped, {contender.skip}")
            continue
        path = os.path.join(directory, label + contender.suffix)
        row = {}
        try:
            prepared = contender.prepare(arrays)
            if contender.save is not None:
                row["save"] = median_time(lambda: contender.save(path, prepared), before=lambda: fresh_file(path))
            del prepared
            os.sync()
            row["warm"] = median_time(lambda: touch(contender.load(path)))
            if cold:
                row["cold"] = median_time(lambda: touch(contender.load(path)), before=lambda: drop_cached(path))
            loaded = contender.load(path)
            row["maps"] = maps_the_file(loaded, path)
            del loaded
            if contender.name == "velmir" and hasattr(os, "sched_setaffinity"):
                row["one_core"] = one_core(lambda: median_time(lambda: touch(contender.load(path))))
            peak = child_peak(contender.name, path)
            row["peak"] = None if peak is None else peak / data_bytes
        except Exception as error:  # a contender that fails is reported, the others still run
            print(f"  {contender.name}: failed, {type(error).__name__}: {error}")
            continue
        rows[contender.name] = row
    for name in {c.suffix for c in contenders()}:
        path = os.path.join(directory, label + name)
        if os.path.exists(path):
            os.remove(path)

    own = rows.get("velmir", {})
    header = f"  {'contender':<24}{'save':>13}{'x':>7}{'load warm':>13}{'x':>7}"
    header += f"{'load cold':>13}{'x':>7}" if cold else ""
    print(header + f"{'load peak':>11}")
    for name, row in rows.items():
        line = f"  {name:<24}{seconds(row.get('save')):>13}{ratio(row.get('save'), own.get('save')):>7}"
        line += f"{seconds(row['warm']):>13}{ratio(row['warm'], own.get('warm')):>7}"
        if cold:
            line += f"{seconds(row['cold']):>13}{ratio(row['cold'], own.get('cold')):>7}"
        peak = row.get("peak")
        print(line + ("          -" if peak is None else f"{peak:9.2f} x"))
    print("  (x: time over velmir's; load peak: resident bytes a fresh process adds, over the data bytes)")
    print("  " + fastest_peer_line("save", rows, "save"))
    print("  " + fastest_peer_line("load (warm)", rows, "warm"))
    if cold:
        print("  " + fastest_peer_line("load (cold)", rows, "cold"))
    mapping = [name for name, row in rows.items() if row.get("maps")]
    if mapping:
        print(f"  (mapping the file instead of reading it: {', '.join(mapping)}; velmir's loaded tensors own"
              " their bytes and stay valid when the file is rewritten)")
        print("  " + fastest_peer_line("load (warm)", rows, "warm", copying_only=True))
        if cold:
            print("  " + fastest_peer_line("load (cold)", rows, "cold", copying_only=True))
    print("  " + parallel_line(rows))
    if chart:
        write_chart(label, title, rows)
    return rows


def write_chart(label, title, rows):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return
    own = rows.get("velmir")
    if not own:
        return
    names = [name for name in rows if name != "velmir"]
    figure, axes = plt.subplots(figsize=(8, 4))
    width = 0.25
    for offset, key in enumerate(("save", "warm", "cold")):
        values = [rows[n][key] / own[key] if rows[n].get(key) and own.get(key) else 0 for n in names]
        axes.bar([i + offset * width for i in range(len(names))], values, width, label=key)
    axes.axhline(1.0, color="black", linewidth=0.8)
    axes.set_xticks([i + width for i in range(len(names))], names, rotation=20, ha="right")
    axes.set_ylabel("time over velmir's")
    axes.set_title(f"{label}: {title}")
    axes.legend()
    figure.tight_layout()
    path = f"peers-{label}.png"
    figure.savefig(path)
    print(f"  chart: {path}")


# -- hand-offs ----------------------------------------------------------------------

def per_call(run):
    timer = timeit.Timer(run)
    count, _ = timer.autorange()
    return statistics.median(timer.repeat(RUNS, count)) / count


def handoffs():
    print("\nhand-offs (per call, median of 5)")
    print(f"  {'call':<36}{'1 KiB':>13}{'1 GiB':>13}")
    # Aligned the way velmir borrows memory as it is; elsewhere from_numpy must copy.
    with velmir.aligned_allocator():
        sources = {size: np.ones(size // 4, dtype=np.float32) for size in (1024, GiB)}
    rows = []

    def add(name, build, skip=None):
        if skip:
            print(f"  {name:<36}skipped, {skip}")
            return
        figures = []
        for size in (1024, GiB):
            try:
                figures.append(per_call(build(sources[size])))
            except Exception as error:
                print(f"  {name:<36}failed, {type(error).__name__}: {error}")
                return
        rows.append(name)
        print(f"  {name:<36}" + "".join(f"{f * 1e6:10.2f} us" for f in figures))

    add("velmir.from_numpy(a)", lambda a: lambda: velmir.from_numpy(a), missing_velmir("from_numpy"))
    bridge = missing_velmir("from_numpy")
    add("np.asarray(t)", lambda a: (lambda t: lambda: np.asarray(t))(velmir.from_numpy(a)), bridge)
    no_torch = None if torch else "torch not importable"
    add("t.to_torch()", lambda a: (lambda t: lambda: t.to_torch())(velmir.from_numpy(a)), bridge or no_torch)
    add("velmir.from_torch(x)", lambda a: (lambda x: lambda: velmir.from_torch(x))(torch.from_numpy(a)),
        missing_velmir("from_torch") or no_torch)
    add("velmir.from_velmir(t)", lambda a: (lambda t: lambda: velmir.from_velmir(t))(velmir.from_numpy(a)),
        missing_velmir("from_velmir", "from_numpy"))
    add("torch.from_numpy(a)", lambda a: lambda: torch.from_numpy(a), no_torch)
    add("np.from_dlpack(x)", lambda a: (lambda x: lambda: np.from_dlpack(x))(torch.from_numpy(a)), no_torch)
    del sources


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workloads", default="W1,W2,W3", help="comma-separated, from W1,W2,W3")
    parser.add_argument("--scale", type=float, default=1.0, help="size factor for a quick run (default 1)")
    parser.add_argument("--dir", default=None, help="where the files go (default: a temporary directory)")
    parser.add_argument("--no-chart", action="store_true")
    parser.add_argument("--child", nargs=2, help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.child:
        child_main(*options.child)
        return

    memory = psutil.virtual_memory()
    print(f"machine: {os.cpu_count()} cores, {memory.total / GiB:.1f} GiB memory "
          f"({memory.available / GiB:.1f} GiB free); velmir {velmir.__version__}, numpy {np.__version__}, "
          f"torch {torch.__version__ if torch else '-'}, "
          f"safetensors {getattr(safetensors, '__version__', '-') if safetensors else '-'}")
    with tempfile.TemporaryDirectory(dir=options.dir, prefix="velmir-peers-") as directory:
        cold = can_drop_cache(directory)
        if not cold:
            print("cold runs skipped: the page cache of a single file cannot be dropped here")
        for label in options.workloads.split(","):
            if label == "W3" and psutil.virtual_memory().available < 8 * GiB:
                print(f"\nW3: skipped, free memory {psutil.virtual_memory().available / GiB:.1f} GiB is below 8 GiB")
                continue
            # 64-byte aligned, so that velmir's from_numpy can share the arrays instead of
            # copying them (its best mode); nothing changes for the other contenders.
            with velmir.aligned_allocator():
                arrays = WORKLOADS[label][1](options.scale)
            run_workload(label, arrays, directory, cold, not options.no_chart)
            del arrays
    handoffs()


if __name__ == "__main__":
    main()
