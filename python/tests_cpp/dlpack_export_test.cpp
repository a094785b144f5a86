// The DLPack export and the hand-offs for tensors that only files, streams and
// capsules make (byte offsets, event-synced buffers, dynamic dimensions, stores
// shorter than their descriptor, foreign memory), against the real NumPy and torch.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "binding/exceptions.hpp"
#include "embedded_python.hpp"
#include "export/dlpack_export.hpp"
#include "model/device/device.hpp"
#include "model/dtype/dtype.hpp"
#include "model/store/python_store.hpp"
#include "model/tensor/tensor_class.hpp"
#include "velmir/core/shape.hpp"

namespace velmir::py {
namespace {

using core::BufferHandle;
using core::SyncMode;

const core::ElementType kFloat32 = core::ElementType::named(core::ElementType::Kind::Float32);
const Placement kCpu{core::DeviceTag::cpu(), core::MemoryClass::standard(), 0};

// Builds one descriptor entry. The size is what the descriptor declares and need not match the
// store bound to it, which the tests below rely on.
BufferHandle entry(std::uint64_t size, SyncMode sync = SyncMode::ProducerSynced,
                   core::DeviceTag device = core::DeviceTag::cpu()) {
  return BufferHandle::from_wire(size, 64, device, sync, core::MemoryClass::standard());
}

// Eight float32 values 0 to 7 in an owned store.
StorePtr eight_floats() {
  // The array dies when the function returns, so the store must hold its own copy of the 32 bytes.
  float values[8];
  for (int i = 0; i < 8; ++i) values[i] = static_cast<float>(i);
  return store_from_slice({reinterpret_cast<const std::uint8_t*>(values), sizeof values});
}

// Binds the tensor to `t` in __main__.
void bind_tensor(core::TensorDescriptor descriptor, StorePtr data, std::vector<StorePtr> aux = {},
                 Placement placement = kCpu) {
  TensorRecord record{std::move(descriptor), std::move(aux), dtype_to_py(kFloat32), device_to_py(placement),
                      std::move(data)};
  // The dictionary takes its own reference, so the tensor outlives this local one and stays
  // reachable as `t` until a later call rebinds the name.
  Ref tensor = create_tensor_object(std::move(record));
  ASSERT_EQ(PyDict_SetItemString(PyModule_GetDict(PyImport_AddModule("__main__")), "t", tensor.get()), 0);
}

// Builds a float32 descriptor, by default over one buffer declared as 32 bytes. The offset counts
// bytes while strides count elements, so a stride of -1 steps back 4 bytes.
core::TensorDescriptor dense(std::vector<std::uint64_t> shape, std::uint64_t byte_offset, core::LayoutDescriptor layout,
                             std::vector<BufferHandle> buffers = {entry(32)}) {
  auto made = core::TensorDescriptor::create({.element_type = kFloat32,
                                              .shape = std::move(shape),
                                              .byte_offset = byte_offset,
                                              .layout = std::move(layout),
                                              .buffers = std::move(buffers)});
  EXPECT_TRUE(made) << made.error().display();
  return std::move(*made);
}

std::string text_of(const char* expression) {
  Ref value = run(expression);
  if (!value) {
    // Taking the exception also clears it, so that later Python calls do not start with one
    // pending. The empty string returned then fails the caller's comparison as well.
    ADD_FAILURE() << take_pending().text;
    return {};
  }
  return std::string(py_to_str(checked(PyObject_Str(value.get())).get()));
}

// run reports failure as an empty Ref with the exception still pending; checked turns that into
// the PythonError that failure_of catches.
Pending failure_of_expression(const char* expression) {
  return failure_of([&] { checked(run(expression).release()); });
}

class DlpackExport : public ::testing::Test {
 protected:
  // The imports run once as statements, because the tests evaluate single expressions, which
  // cannot contain an import. They land in __main__, the same namespace that holds `t`.
  static void SetUpTestSuite() { exec("import numpy, torch"); }
};

TEST_F(DlpackExport, ByteOffsetIsInTheDataPointerSoNumpyAndTorchBothTakeIt) {
  // Byte 16 is element 4 of the eight floats, so a view of four elements reads 4 to 7.
  bind_tensor(dense({4}, 16, core::RowMajorLayout{}), eight_floats());
  EXPECT_EQ(text_of("numpy.from_dlpack(t).tolist()"), "[4.0, 5.0, 6.0, 7.0]");
  EXPECT_EQ(text_of("t.to_torch().tolist()"), "[4.0, 5.0, 6.0, 7.0]");
  EXPECT_EQ(text_of("numpy.asarray(t).tolist()"), "[4.0, 5.0, 6.0, 7.0]");
  Ref capsule = checked(run("t.__dlpack__()").release());
  // This is a reference into memory the capsule manages, so capsule has to stay alive while it is
  // used. The offset must be folded into data and reported as 0; giving it in both places would
  // shift a consumer twice.
  const dlpack::Tensor& exported = exported_tensor(capsule.get()).dl_tensor;
  EXPECT_EQ(exported.byte_offset, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(exported.data),
            tensor_record(run("t").get()).data->address() + 16);
}

TEST_F(DlpackExport, NegativeStridesReachNumpyButNeverTorch) {
  // Byte 28 is element 7, the last one; walking back one element at a time gives 7, 6, 5, 4.
  bind_tensor(dense({4}, 28, core::StridedLayout{{-1}}), eight_floats());
  EXPECT_EQ(text_of("numpy.from_dlpack(t).tolist()"), "[7.0, 6.0, 5.0, 4.0]");
  const Pending refused = failure_of_expression("t.to_torch()");
  EXPECT_EQ(refused.type, exception_class(ExceptionClass::UnsupportedError));
  EXPECT_EQ(refused.text.rfind("to_torch cannot hand over a tensor with negative strides", 0), 0u) << refused.text;
}

// The CSR layout is a second possible ground for refusal, so getting the event message shows that
// synchronisation is checked first.
TEST_F(DlpackExport, EventSyncIsRefusedBeforeTheLayoutIsLookedAt) {
  const core::LayoutDescriptor csr = core::CsrLayout{2};
  // The declared sizes fit two nonzeros in two rows: 2 values of 4 bytes, 2 column indices of 8
  // and 3 row pointers of 8. Each store holds 32 bytes, so a short store cannot be the reason for
  // the refusal.
  bind_tensor(dense({2, 2}, 0, csr, {entry(8), entry(16, SyncMode::Event), entry(24)}), eight_floats(),
              {eight_floats(), eight_floats()});
  const char* dlpack_text =
      "buffer 1 declares sync_mode 'event'; a consumer must wait on the producer's device event first, and this "
      "binding cannot";
  // numpy.from_dlpack calls the tensor's __dlpack__, so the same exception has to come through
  // NumPy unchanged.
  for (const char* call : {"t.__dlpack__()", "t.to_torch()", "numpy.from_dlpack(t)"}) {
    const Pending refused = failure_of_expression(call);
    EXPECT_EQ(refused.type, PyExc_BufferError) << call;
    EXPECT_EQ(refused.text, dlpack_text) << call;
  }
  // The __array__ path refuses for the same reason but with another class and its own wording.
  const Pending array = failure_of_expression("numpy.asarray(t)");
  EXPECT_EQ(array.type, exception_class(ExceptionClass::UnsupportedError));
  EXPECT_EQ(array.text.rfind("__array__ cannot hand out the bytes of buffer 1: it declares sync_mode 'event'", 0), 0u)
      << array.text;
}

TEST_F(DlpackExport, DynamicDimensionIsRefusedNotExportedAsMinusOne) {
  // The unknown extent is the outermost one, which row-major strides do not depend on, so the
  // descriptor can be created and the refusal has to come from the export.
  bind_tensor(dense({core::kDynamic, 2}, 0, core::RowMajorLayout{}), eight_floats());
  const Pending refused = failure_of_expression("t.__dlpack__()");
  EXPECT_EQ(refused.type, exception_class(ExceptionClass::UnsupportedError));
  EXPECT_EQ(refused.text,
            "cannot export a tensor with a dynamic dimension (index 0) via DLPack: DLPack needs every extent; "
            "resolve the shape first");
}

TEST_F(DlpackExport, DescriptorDeclaringMoreThanTheStoreHoldsIsRefused) {
  const std::uint8_t sixteen[16] = {};
  // Each descriptor declares a 32-byte buffer, but the store has 16. Eight floats need 32 bytes,
  // 16 too many; four floats from byte 4 end at 20, 4 too many; three floats from byte 4 with
  // stride -2 start at 4, -4 and -12, so 12 bytes before the start.
  const struct {
    core::TensorDescriptor descriptor;
    const char* text;
  } cases[] = {
      {dense({8}, 0, core::RowMajorLayout{}), "tensor addresses 16 bytes past its buffer's 16 bytes"},
      {dense({4}, 4, core::RowMajorLayout{}), "tensor addresses 4 bytes past its buffer's 16 bytes"},
      {dense({3}, 4, core::StridedLayout{{-2}}), "tensor addresses 12 bytes before its buffer's start"},
  };
  for (const auto& c : cases) {
    // Rebinds `t` for each case; the descriptor is copied because the table entry is const.
    bind_tensor(c.descriptor, store_from_slice(sixteen));
    for (const char* call : {"t.__dlpack__()", "t.to_torch()", "numpy.asarray(t)"}) {
      const Pending refused = failure_of_expression(call);
      EXPECT_EQ(refused.type, exception_class(ExceptionClass::BufferError)) << call;
      EXPECT_EQ(refused.text, c.text) << call;
    }
  }
}

TEST_F(DlpackExport, ForeignDeviceMemoryIsExportedOnItsDevice) {
  // Static because `t` remains bound in __main__ after the test returns, and its store only
  // borrows these bytes.
  alignas(64) static std::uint8_t device_bytes[32];
  const auto address = reinterpret_cast<std::uintptr_t>(device_bytes);
  const core::DeviceTag cuda = core::DeviceTag::named(core::DeviceTag::Kind::Cuda);
  // steal consumes one reference, so a new one to None is made for it. None serves as an owner
  // that needs no cleanup of the memory.
  StorePtr foreign = store_or_raise(BufferStore::borrow(OwnerReference::steal(Py_NewRef(Py_None)), address,
                                                        sizeof device_bytes,
                                                        {.host_memory = false, .device = cuda}));
  bind_tensor(dense({8}, 0, core::RowMajorLayout{}, {entry(32, SyncMode::ProducerSynced, cuda)}), foreign, {},
              {cuda, core::MemoryClass::standard(), 3});
  Ref capsule = checked(run("t.__dlpack__()").release());
  const dlpack::Tensor& exported = exported_tensor(capsule.get()).dl_tensor;
  EXPECT_EQ(exported.device.device_type, dlpack::DeviceType::Cuda);
  // The index 3 appears only in the placement given to bind_tensor, so the export must take it
  // from the tensor's device and not from the buffer entry.
  EXPECT_EQ(exported.device.device_id, 3);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(exported.data), address);
}

}  // namespace
}  // namespace velmir::py
