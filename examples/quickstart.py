"""A first look at velmir: element types and devices."""

import velmir
from velmir import Device, Dtype

print("velmir", velmir.__version__)

# Element types: the array-API set lives on the module, every type in velmir.dtype.
print(velmir.float32, velmir.float32.tag, velmir.float32.bit_width)
print(repr(velmir.dtype.int4), "sub-byte:", velmir.dtype.int4.is_sub_byte)
print(Dtype.from_tag(0x03) is velmir.float32, Dtype.from_name("bfloat16"))
print("1000 int4 elements take", velmir.buffer_size_bytes(velmir.dtype.int4, 1000), "bytes")

# Devices: a kind, an ordinal and a memory class.
gpu = Device("cuda", 1, "unified")
print(gpu)
print(velmir.device.cpu == Device("cpu"), gpu.kind, gpu.device_id, gpu.memory_class)

try:
    Dtype.from_tag(0x47)
except velmir.InvalidDescriptorError as error:
    print("refused:", error)

# The steps below use parts of velmir that a build may not have yet; each says so and moves on.
import os
import tempfile

import numpy as np


def available(*names):
    absent = [name for name in names if not hasattr(velmir, name)]
    if absent:
        print("(skipped: this build has no velmir." + ", velmir.".join(absent) + ")")
    return not absent


# Wrap a NumPy array without copying: inside aligned_allocator NumPy's own buffers are
# aligned the way velmir wants them, so the tensor borrows the array's memory.
print("\n-- wrap a NumPy array")
with velmir.aligned_allocator():
    weights = np.arange(12, dtype=np.float32).reshape(3, 4)
tensor = None
if available("from_numpy"):
    tensor = velmir.from_numpy(weights)
    weights[0, 0] = 42.0
    print(tensor)
    print("shares memory with the array:", np.asarray(tensor)[0, 0] == 42.0)

# Save with metadata and load it back.
print("\n-- save and load")
if tensor is None:
    print("(skipped: no tensor was wrapped)")
elif available("save", "load", "load_kv"):
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "model.vlm")
        velmir.save(path, {"weights": tensor}, kv={"model": "quickstart", "step": 1})
        loaded = velmir.load(path)
        print("tensors:", list(loaded), "metadata:", velmir.load_kv(path))
        tensor = loaded["weights"]

# Hand it to torch and to NumPy: both see the same memory.
print("\n-- hand to torch and NumPy")
if tensor is None:
    print("(skipped: no tensor was wrapped)")
else:
    print("numpy:", np.asarray(tensor).sum())
    try:
        import torch
    except ImportError:
        print("(skipped: torch is not installed)")
    else:
        if hasattr(tensor, "to_torch"):
            print("torch:", tensor.to_torch().sum().item())
        else:
            print("(skipped: this build has no Tensor.to_torch)")

# Stream two tensors through memory.
print("\n-- stream through memory")
if available("StreamWriter", "StreamReader", "from_numpy"):
    writer = velmir.StreamWriter()
    writer.write(velmir.from_numpy(np.ones(3, dtype=np.int32)))
    writer.write(velmir.from_numpy(np.zeros((2, 2), dtype=np.float64)))
    for item in velmir.StreamReader(writer.getvalue()):
        print(np.asarray(item).tolist())

# A sparse matrix from SciPy, printed.
print("\n-- a sparse matrix")
try:
    import scipy.sparse
except ImportError:
    print("(skipped: SciPy is not installed)")
else:
    if available("from_scipy"):
        matrix = scipy.sparse.csr_matrix(np.array([[0, 2, 0], [1, 0, 3]], dtype=np.float32))
        # velmir's sparse layouts index with uint64; SciPy picks int32 for small matrices.
        matrix.indices = matrix.indices.astype(np.uint64)
        matrix.indptr = matrix.indptr.astype(np.uint64)
        print(velmir.from_scipy(matrix))
