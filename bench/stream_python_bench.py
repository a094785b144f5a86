"""Stream classes against the plain operations a user would pick instead.

1 GiB as 16 tensors of 64 MiB, written and read through a file and through
memory, beside a raw os.write / readinto of the same bytes and a plain bytes
copy; then a stream of 100,000 tensors of 64 bytes read item by item. Each
figure is the best of several runs.

    PYTHONPATH=build-py/python python3 bench/stream_python_bench.py [directory]
"""

import gc
import os
import sys
import tempfile
import time

import velmir

MIB = 1 << 20
CHUNK = 64 * MIB
COUNT = 16
TOTAL = CHUNK * COUNT
DISTINCT = 4  # tensors cycled through, to keep the benchmark's own memory small
RUNS = 3
SMALL_COUNT = 100_000


def best_seconds(run, setup=None):
    best = float("inf")
    for _ in range(RUNS):
        state = setup() if setup else None
        gc.collect()
        start = time.perf_counter()
        run(state)
        best = min(best, time.perf_counter() - start)
        del state
    return best


def gib_per_s(seconds):
    return TOTAL / seconds / (1 << 30)


def line(name, seconds, against=None):
    ratio = f"  {against / seconds:5.2f} x {against_name[0]}" if against else ""
    print(f"  {name:<40} {gib_per_s(seconds):6.2f} GiB/s{ratio}")


against_name = [""]


def section(title, baseline_name):
    print(title)
    against_name[0] = baseline_name


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else tempfile.gettempdir()
    path = os.path.join(directory, f"velmir_stream_bench_{os.getpid()}.vlms")
    raw_path = path + ".raw"
    chunks = [os.urandom(1024) * (CHUNK // 1024) for _ in range(DISTINCT)]
    tensors = [velmir.Tensor(chunk, velmir.uint8, [CHUNK]) for chunk in chunks]
    frames = [tensors[i % DISTINCT] for i in range(COUNT)]
    try:
        # --- file ---------------------------------------------------------------------
        def raw_write(_):
            fd = os.open(raw_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            for i in range(COUNT):
                view = memoryview(chunks[i % DISTINCT])
                while view:
                    view = view[os.write(fd, view):]
            os.close(fd)

        def stream_write(_):
            with velmir.StreamWriter(path) as writer:
                for tensor in frames:
                    writer.write(tensor)

        def raw_read_fresh(_):
            with open(raw_path, "rb", buffering=0) as file:
                for _ in range(COUNT):
                    buffer = bytearray(CHUNK)
                    file.readinto(buffer)
                    del buffer

        reused = bytearray(CHUNK)

        def raw_read_reused(_):
            with open(raw_path, "rb", buffering=0) as file:
                for _ in range(COUNT):
                    file.readinto(reused)

        def stream_read(_):
            with velmir.StreamReader(path) as reader:
                for item in reader:
                    del item

        section("file (page cache), 16 x 64 MiB", "raw")
        # Each write starts with no dirty pages left behind: otherwise a run pays
        # for the writeback of the one before it, so whichever side ran second
        # measured the disk instead of the page cache.
        raw_w = best_seconds(raw_write, setup=os.sync)
        ours_w = best_seconds(stream_write, setup=os.sync)
        line("raw os.write", raw_w)
        line("StreamWriter(path).write", ours_w, raw_w)
        raw_r = best_seconds(raw_read_fresh)
        raw_r_reused = best_seconds(raw_read_reused)
        ours_r = best_seconds(stream_read)
        line("raw readinto, a new bytearray per chunk", raw_r)
        line("raw readinto, one reused bytearray", raw_r_reused)
        line("StreamReader(path) iteration", ours_r, raw_r)
        print(f"  {'':<40} {'':>11}  {raw_r_reused / ours_r:5.2f} x raw into a reused buffer")
        del reused

        # --- memory -------------------------------------------------------------------
        def bytes_copy(_):
            b"".join(chunks[i % DISTINCT] for i in range(COUNT))

        def memory_write(_):
            writer = velmir.StreamWriter()
            for tensor in frames:
                writer.write(tensor)
            return writer

        def memory_write_getvalue(_):
            memory_write(None).getvalue()

        blob = open(path, "rb").read()

        def slices_copy(_):
            for i in range(COUNT):
                piece = blob[i * CHUNK:(i + 1) * CHUNK]
                del piece

        def memory_read(_):
            for item in velmir.StreamReader(blob):
                del item

        section("memory, 16 x 64 MiB", "bytes copy")
        copy = best_seconds(bytes_copy)
        line("bytes copy (b''.join of the chunks)", copy)
        line("StreamWriter().write", best_seconds(memory_write), copy)
        line("StreamWriter().write, then getvalue()", best_seconds(memory_write_getvalue), copy)
        slices = best_seconds(slices_copy)
        line("bytes copy (slices of the stream)", slices)
        line("StreamReader(bytes) iteration", best_seconds(memory_read), slices)
        del blob

        # --- many small items ---------------------------------------------------------
        small = velmir.Tensor(bytes(64), velmir.uint8, [64])
        writer = velmir.StreamWriter()
        for _ in range(SMALL_COUNT):
            writer.write(small)
        stream = writer.getvalue()

        def read_small(_):
            count = 0
            for _ in velmir.StreamReader(stream):
                count += 1
            assert count == SMALL_COUNT

        def write_small(_):
            out = velmir.StreamWriter()
            for _ in range(SMALL_COUNT):
                out.write(small)

        print("100,000 tensors of 64 bytes")
        print(f"  StreamReader(bytes) iteration           {SMALL_COUNT / best_seconds(read_small):10,.0f} items/s"
              "  (target > 200,000)")
        print(f"  StreamWriter().write                    {SMALL_COUNT / best_seconds(write_small):10,.0f} items/s")
    finally:
        for name in (path, raw_path):
            if os.path.exists(name):
                os.unlink(name)


if __name__ == "__main__":
    main()
