"""velmir beside the formats users pick instead, on the same data and the same disk.

Run through tools/bench.sh, which installs safetensors, psutil and huggingface_hub
first. Each workload is saved and loaded by every contender in its own best mode;
every timed load touches each 4 KiB page of every result, so lazily mapped loads pay
for their page faults. The arrays are allocated 64-byte aligned
(velmir.aligned_allocator), so velmir's from_numpy shares them; each timed save writes
a new file after a sync. The contenders take turns: in each round every one saves,
loads warm and loads cold in its turn, its file then removed, so that a change in the
machine's load falls on all of them alike and no contender's files crowd another's
out of memory. Times are the median and the minimum of 5 rounds after one warm-up
round; the ratio column is the contender's median over velmir's (above 1.00: velmir
is faster).
"""

import argparse
import functools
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
try:
    import huggingface_hub
except ImportError:
    huggingface_hub = None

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


REAL_WEIGHTS = ("openai-community/gpt2", "model.safetensors")


class Skipped(Exception):
    """A workload that cannot be had here; its text says why."""


def real_weights_file():
    if huggingface_hub is None:
        raise Skipped("huggingface_hub not importable")
    if safetensors is None:
        raise Skipped("safetensors not importable")
    try:
        return huggingface_hub.hf_hub_download(*REAL_WEIGHTS)
    except Exception as error:  # any failure to reach the hub skips the workload
        raise Skipped(f"{REAL_WEIGHTS[0]} not downloadable ({type(error).__name__})") from None


def real_weights(scale):
    """The weights of a real checkpoint as float32 arrays; `scale` does not apply."""
    del scale
    arrays = safetensors.numpy.load_file(real_weights_file())
    return {name: np.array(array) for name, array in arrays.items()}


def real_weights_bf16(scale):
    """The same weights cast to bfloat16, as torch tensors (NumPy has no bfloat16)."""
    if torch is None:
        raise Skipped("torch not importable")
    return {name: torch.from_numpy(array).to(torch.bfloat16) for name, array in real_weights(scale).items()}


WORKLOADS = {
    "W1": ("checkpoint, 12 x 768 transformer", checkpoint),
    "W2": ("10,000 tensors of 1-16 KiB", small_tensors),
    "W3": ("one 2 GiB float32 tensor", one_large),
    "GPT2": (f"{REAL_WEIGHTS[0]} weights, float32", real_weights),
    "GPT2-bf16": (f"{REAL_WEIGHTS[0]} weights cast to bfloat16", real_weights_bf16),
}
# Workloads of torch tensors: the NumPy contenders sit them out.
TORCH_WORKLOADS = {"GPT2-bf16"}


# -- contenders ---------------------------------------------------------------------

def touch(arrays):
    """Reads one byte of every 4 KiB page of every array, all of them held at once."""
    arrays = [np.asarray(array) for array in arrays]
    total = 0
    for array in arrays:
        flat = np.asarray(array).reshape(-1).view(np.uint8)
        total += int(flat[::PAGE].sum())
    return total


def torch_array(tensor):
    """A NumPy view of a torch tensor; bfloat16 as the int16 of the same bits."""
    if tensor.dtype == torch.bfloat16:
        tensor = tensor.view(torch.int16)
    return tensor.numpy()


def torch_arrays(tensors):
    return [torch_array(t) for t in tensors]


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


def velmir_save(path, tensors):
    velmir.save(path, tensors)


def velmir_tensors(arrays):
    """What velmir.save takes, sharing the arrays' (or torch tensors') memory. A build
    whose from_torch does not take bfloat16 gets uint16 views of the same bits."""
    def one(array):
        if torch is None or not isinstance(array, torch.Tensor):
            return velmir.from_numpy(array)
        if array.dtype == torch.bfloat16 and not bfloat16_from_torch():
            array = array.view(torch.uint16)
        return velmir.from_torch(array)
    return {name: one(array) for name, array in arrays.items()}


def velmir_array(tensor):
    if tensor.dtype == velmir.bfloat16:
        return torch_array(tensor.to_torch())
    return np.asarray(tensor)


def velmir_load(path):
    return [velmir_array(tensor) for tensor in velmir.load(path).values()]


@functools.cache
def bfloat16_from_torch():
    """Whether velmir.from_torch takes a bfloat16 tensor in this build."""
    try:
        velmir.from_torch(torch.zeros(1, dtype=torch.bfloat16))
        return True
    except Exception:
        return False


class Contender:
    """A way to save and load; `prepare` turns the NumPy arrays into what `save` takes;
    `load` returns NumPy arrays (views of what the contender produced)."""

    def __init__(self, name, suffix, save, load, prepare=lambda arrays: arrays, skip=None, workloads=None,
                 numpy_only=False):
        self.name, self.suffix, self.save, self.load = name, suffix, save, load
        self.prepare, self.skip, self.workloads, self.numpy_only = prepare, skip, workloads, numpy_only

    def applies_to(self, workload):
        if self.numpy_only and workload in TORCH_WORKLOADS:
            return False
        return self.workloads is None or workload in self.workloads


def as_torch(arrays):
    return {name: array if isinstance(array, torch.Tensor) else torch.from_numpy(array)
            for name, array in arrays.items()}


def contenders():
    no_torch = None if torch else "torch not importable"
    no_safetensors = None if safetensors else "safetensors not importable"
    return [
        Contender("velmir", ".vlm", velmir_save, velmir_load, prepare=velmir_tensors,
                  skip=missing_velmir("save", "load", "from_numpy")),
        Contender("np.save/np.load", ".npy", npy_save, npy_load, workloads={"W3"}),
        Contender("np.savez/np.load", ".npz", npz_save, npz_load, workloads={"W1", "W2", "GPT2"}),
        Contender("safetensors numpy", ".st-np", lambda p, a: safetensors.numpy.save_file(a, p),
                  lambda p: list(safetensors.numpy.load_file(p).values()), skip=no_safetensors, numpy_only=True),
        Contender("safetensors torch", ".st-pt", lambda p, a: safetensors.torch.save_file(a, p),
                  lambda p: torch_arrays(safetensors.torch.load_file(p).values()),
                  prepare=as_torch, skip=no_safetensors or no_torch),
        Contender("torch.save/torch.load", ".pt", lambda p, a: torch.save(a, p),
                  lambda p: torch_arrays(torch.load(p).values()), prepare=as_torch, skip=no_torch),
        Contender("torch.load mmap=True", ".pt", None,
                  lambda p: torch_arrays(torch.load(p, mmap=True).values()), prepare=as_torch, skip=no_torch),
    ]


# -- measuring ----------------------------------------------------------------------

def timed(run, before=lambda: None):
    before()
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


class Figure:
    """The times of one measure over the rounds, the warm-up round left out."""

    def __init__(self):
        self.times = []

    def add(self, seconds, counts):
        if counts:
            self.times.append(seconds)

    @property
    def median(self):
        return statistics.median(self.times) if self.times else None

    @property
    def min(self):
        return min(self.times) if self.times else None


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


def child_peak(contender_name, path, label):
    """Peak resident bytes a load adds, measured in a fresh interpreter."""
    result = subprocess.run([sys.executable, __file__, "--child", contender_name, path, label],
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


def child_main(contender_name, path, label):
    [contender] = [c for c in contenders() if c.name == contender_name and c.applies_to(label)]
    before = psutil.Process().memory_info().rss
    if not reset_resident_peak():
        sys.exit(1)
    touch(contender.load(path))
    print(max(0, resident_peak() - before))


def seconds(figure):
    """Median and minimum in milliseconds."""
    if figure is None or figure.median is None:
        return "-"
    return f"{figure.median * 1e3:8.1f} {figure.min * 1e3:8.1f}"


def ratio(figure, reference):
    if figure is None or reference is None or figure.median is None or reference.median is None:
        return "-"
    return f"{figure.median / reference.median:6.2f}"


def median_of(row, key):
    figure = row.get(key)
    return None if figure is None else figure.median


def fastest_peer_line(kind, rows, key, copying_only=False, mapping_only=False):
    own = median_of(rows.get("velmir", {}), key)
    peers = [median_of(row, key) for name, row in rows.items()
             if name != "velmir" and median_of(row, key) is not None
             and not (copying_only and row.get("maps")) and not (mapping_only and not row.get("maps"))]
    which = ("fastest peer that copies the bytes" if copying_only
             else "fastest peer that maps the file" if mapping_only else "fastest peer")
    if own is None or not peers:
        return f"velmir {kind}: no figure against the {which} (velmir or every such peer skipped)"
    return f"velmir {kind} is {min(peers) / own:.2f} x the {which}"


def parallel_line(rows):
    own = rows.get("velmir", {})
    if not own.get("one_core"):
        return "parallel reads: no one-core figure (no CPU affinity here)"
    cores = len(os.sched_getaffinity(0))
    warm, one = own["warm"].median, own["one_core"].median
    return (f"parallel reads: velmir load (warm) {warm * 1e3:.1f} ms with up to {min(12, cores)} threads "
            f"on {cores} cores, {one * 1e3:.1f} ms held to one core: {one / warm:.2f} x")


def measure(contenders_here, arrays, directory, label, cold):
    """Rows of figures by contender name; the contenders take turns within each round."""
    paths = {c.name: os.path.join(directory, label + c.suffix) for c in contenders_here}
    rows = {c.name: {"save": Figure() if c.save else None, "warm": Figure(), "cold": Figure() if cold else None}
            for c in contenders_here}
    prepared = {}
    active = []
    for contender in contenders_here:
        try:
            prepared[contender.name] = contender.prepare(arrays)
            active.append(contender)
        except Exception as error:
            print(f"  {contender.name}: failed, {type(error).__name__}: {error}")

    def remove_unless_shared(contender, later):
        path = paths[contender.name]
        if os.path.exists(path) and not any(paths[c.name] == path for c in later):
            os.remove(path)

    def each(step, which=None):
        for contender in list(active if which is None else which):
            try:
                step(contender)
            except Exception as error:  # a contender that fails is reported, the others still run
                print(f"  {contender.name}: failed, {type(error).__name__}: {error}")
                active.remove(contender)

    for round_number in range(RUNS + 1):
        counts = round_number > 0

        def save(c):
            if c.save is not None:
                data = prepared[c.name]
                rows[c.name]["save"].add(timed(lambda: c.save(paths[c.name], data),
                                               before=lambda: fresh_file(paths[c.name])), counts)

        def warm(c):
            rows[c.name]["warm"].add(timed(lambda: touch(c.load(paths[c.name]))), counts)

        def cold_load(c):
            rows[c.name]["cold"].add(timed(lambda: touch(c.load(paths[c.name])),
                                           before=lambda: drop_cached(paths[c.name])), counts)

        # One contender after the other, each with its file alone on the disk and
        # in the page cache (a file two contenders share goes after its last).
        for turn, contender in enumerate(list(active)):
            def step(c):
                save(c)
                os.sync()
                touch(c.load(paths[c.name]))  # so that the first warm load finds it cached
                warm(c)
                if cold:
                    cold_load(c)
            each(step, [contender])
            remove_unless_shared(contender, active[turn + 1:])

    def finish(c):
        if not os.path.exists(paths[c.name]):
            [writer] = [w for w in active if paths[w.name] == paths[c.name] and w.save is not None]
            writer.save(paths[c.name], prepared[writer.name])
            os.sync()
        loaded = c.load(paths[c.name])
        rows[c.name]["maps"] = maps_the_file(loaded, paths[c.name])
        del loaded
        if c.name == "velmir" and hasattr(os, "sched_setaffinity"):
            figure = Figure()
            one_core(lambda: [figure.add(timed(lambda: touch(c.load(paths[c.name]))), i > 0)
                              for i in range(RUNS + 1)])
            rows[c.name]["one_core"] = figure
        peak = child_peak(c.name, paths[c.name], label)
        rows[c.name]["peak"] = None if peak is None else peak / data_bytes(arrays)

    for turn, contender in enumerate(list(active)):
        each(finish, [contender])
        remove_unless_shared(contender, active[turn + 1:])
    prepared.clear()
    return {c.name: rows[c.name] for c in active}


def data_bytes(arrays):
    return sum(array.nbytes for array in arrays.values())


def run_workload(label, arrays, directory, cold, chart):
    title = WORKLOADS[label][0]
    print(f"\n{label}: {title}: {len(arrays)} tensors, {data_bytes(arrays) / MiB:.1f} MiB")
    contenders_here = []
    for contender in contenders():
        if not contender.applies_to(label):
            continue
        if contender.skip:
            print(f"  {contender.name}: skipped, {contender.skip}")
            continue
        contenders_here.append(contender)
    if label in TORCH_WORKLOADS and any(c.name == "velmir" for c in contenders_here) and not bfloat16_from_torch():
        print("  velmir: from_torch does not take bfloat16 in this build yet; it saves and loads the same bits"
              " as uint16")
    rows = measure(contenders_here, arrays, directory, label, cold)
    for name in {c.suffix for c in contenders()}:
        path = os.path.join(directory, label + name)
        if os.path.exists(path):
            os.remove(path)

    own = rows.get("velmir", {})
    pair = f"{'median':>8} {'min':>8}"
    header = f"  {'':<24}{'save':^17}{'':>7}{'load warm':^17}{'':>7}"
    header += f"{'load cold':^17}{'':>7}" if cold else ""
    print(header)
    header = f"  {'contender':<24}{pair:>17}{'x':>7}{pair:>17}{'x':>7}"
    header += f"{pair:>17}{'x':>7}" if cold else ""
    print(header + f"{'load peak':>11}")
    for name, row in rows.items():
        line = f"  {name:<24}{seconds(row.get('save')):>17}{ratio(row.get('save'), own.get('save')):>7}"
        line += f"{seconds(row['warm']):>17}{ratio(row['warm'], own.get('warm')):>7}"
        if cold:
            line += f"{seconds(row['cold']):>17}{ratio(row['cold'], own.get('cold')):>7}"
        peak = row.get("peak")
        print(line + ("          -" if peak is None else f"{peak:9.2f} x"))
    print(f"  (ms, median and minimum of {RUNS} rounds; x: median over velmir's; load peak: resident bytes a fresh"
          " process adds, over the data bytes)")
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
        print("  " + fastest_peer_line("load (warm) plus a touch of every page", rows, "warm", mapping_only=True))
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
        values = [median_of(rows[n], key) / median_of(own, key) if median_of(rows[n], key) and median_of(own, key)
                  else 0 for n in names]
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
    parser.add_argument("--workloads", default=",".join(WORKLOADS),
                        help=f"comma-separated, from {','.join(WORKLOADS)}")
    parser.add_argument("--scale", type=float, default=1.0, help="size factor for a quick run (default 1)")
    parser.add_argument("--dir", default=None, help="where the files go (default: a temporary directory)")
    parser.add_argument("--no-chart", action="store_true")
    parser.add_argument("--child", nargs=3, help=argparse.SUPPRESS)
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
            try:
                with velmir.aligned_allocator():
                    arrays = WORKLOADS[label][1](options.scale)
            except Skipped as why:
                print(f"\n{label}: skipped, {why}")
                continue
            run_workload(label, arrays, directory, cold, not options.no_chart)
            del arrays
    handoffs()


if __name__ == "__main__":
    main()
