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
