#pragma once
// The DLPack 1.0 exchange structures, codes and capsule names, written from the
// published standard: our names, the standard's layout (checked below for the
// LP64 platforms this module builds on).

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "velmir/core/dlpack_data_type.hpp"

namespace velmir::py::dlpack {

inline constexpr std::uint32_t kMajorVersion = 1;
inline constexpr std::uint32_t kMinorVersion = 0;

// A producer names its capsule kCapsuleName; a consumer renames it to
// kUsedCapsuleName when it takes ownership, so the capsule's destructor must then
// leave the tensor alone. The unversioned (pre-1.0) protocol uses the other pair.
inline constexpr char kCapsuleName[] = "dltensor_versioned";
inline constexpr char kUsedCapsuleName[] = "used_dltensor_versioned";
inline constexpr char kLegacyCapsuleName[] = "dltensor";
inline constexpr char kUsedLegacyCapsuleName[] = "used_dltensor";

// ManagedTensorVersioned::flags bits.
inline constexpr std::uint64_t kFlagReadOnly = std::uint64_t{1} << 0;  // the consumer must not write
inline constexpr std::uint64_t kFlagIsCopied = std::uint64_t{1} << 1;  // the data is the consumer's own copy

// The standard's device types (a C enum, so four bytes).
enum class DeviceType : std::int32_t {
  Cpu = 1,
  Cuda = 2,
  CudaHost = 3,
  OpenCl = 4,
  Vulkan = 7,
  Metal = 8,
  Vpi = 9,
  Rocm = 10,
  RocmHost = 11,
  ExtDev = 12,
  CudaManaged = 13,
  OneApi = 14,
  WebGpu = 15,
  Hexagon = 16,
};

using TypeCode = core::DlpackTypeCode;

extern "C" {

struct Version {
  std::uint32_t major;
  std::uint32_t minor;
};

struct Device {
  DeviceType device_type;
  std::int32_t device_id;
};

struct DataType {
  std::uint8_t code;  // a TypeCode
  std::uint8_t bits;
  std::uint16_t lanes;
};

struct Tensor {
  void* data;
  Device device;
  std::int32_t ndim;
  DataType dtype;
  std::int64_t* shape;    // ndim entries
  std::int64_t* strides;  // ndim entries in elements, or null for a compact row-major tensor
  std::uint64_t byte_offset;
};

struct ManagedTensorVersioned {
  Version version;
  void* manager_ctx;
  // Called once by whoever owns the tensor last; frees the tensor itself too.
  void (*deleter)(ManagedTensorVersioned* self);
  std::uint64_t flags;
  Tensor dl_tensor;
};

// The unversioned record of the "dltensor" capsule.
struct ManagedTensor {
  Tensor dl_tensor;
  void* manager_ctx;
  void (*deleter)(ManagedTensor* self);
};

}  // extern "C"

constexpr DataType to_abi(core::DlpackDataType type) {
  return DataType{static_cast<std::uint8_t>(type.code), type.bits, type.lanes};
}

static_assert(sizeof(void*) == 8, "the offsets below are those of LP64 platforms");
static_assert(std::is_standard_layout_v<Tensor> && std::is_standard_layout_v<ManagedTensorVersioned> &&
              std::is_standard_layout_v<ManagedTensor>);
static_assert(sizeof(Version) == 8 && offsetof(Version, minor) == 4);
static_assert(sizeof(Device) == 8 && offsetof(Device, device_id) == 4);
static_assert(sizeof(DataType) == 4 && offsetof(DataType, bits) == 1 && offsetof(DataType, lanes) == 2);
static_assert(sizeof(Tensor) == 48);
static_assert(offsetof(Tensor, data) == 0 && offsetof(Tensor, device) == 8 && offsetof(Tensor, ndim) == 16 &&
              offsetof(Tensor, dtype) == 20 && offsetof(Tensor, shape) == 24 && offsetof(Tensor, strides) == 32 &&
              offsetof(Tensor, byte_offset) == 40);
static_assert(sizeof(ManagedTensorVersioned) == 80);
static_assert(offsetof(ManagedTensorVersioned, version) == 0 && offsetof(ManagedTensorVersioned, manager_ctx) == 8 &&
              offsetof(ManagedTensorVersioned, deleter) == 16 && offsetof(ManagedTensorVersioned, flags) == 24 &&
              offsetof(ManagedTensorVersioned, dl_tensor) == 32);
static_assert(sizeof(ManagedTensor) == 64);
static_assert(offsetof(ManagedTensor, dl_tensor) == 0 && offsetof(ManagedTensor, manager_ctx) == 48 &&
              offsetof(ManagedTensor, deleter) == 56);

}  // namespace velmir::py::dlpack
