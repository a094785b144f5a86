// Tensor records that Python code cannot make yet (tensors read from files, streams
// and capsules: buffers not producer-synced, stores shorter than declared, mixed
// devices, misaligned borrowed memory), and the addresses behind copies and views.
// Runs inside the embedded interpreter that binding_test.cpp starts.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "binding/convert.hpp"
#include "binding/exceptions.hpp"
#include "model/device/device.hpp"
#include "model/dtype/dtype.hpp"
#include "model/store/python_store.hpp"
#include "model/tensor/tensor_class.hpp"

namespace velmir::py {
namespace {

using core::BufferHandle;
using core::DeviceTag;
using core::ElementType;
using core::MemoryClass;
using core::SyncMode;

const ElementType kFloat32 = ElementType::named(ElementType::Kind::Float32);
const DeviceTag kCuda = DeviceTag::named(DeviceTag::Kind::Cuda);

// The class pointer is not owned: failure_of drops its reference before returning, so use it only
// for comparison with classes that something else keeps alive.
struct Failure {
  PyObject* type = nullptr;
  std::string text;
};

// The pending exception's class and text, cleared; for a call that must fail.
Failure failure_of(Ref result) {
  // Takes the finished result, because the calls tested here signal failure with an empty Ref and
  // a pending exception and do not throw.
  EXPECT_FALSE(result) << "no exception";
  Failure failure;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // A fetched value may not be an exception instance yet; normalising makes it one, so that str()
  // gives its message. Fetching has already cleared the error, so calling into Python here is
  // allowed.
  PyErr_NormalizeException(&type, &value, &traceback);
  failure.type = type;
  if (value != nullptr) failure.text = py_to_str(Ref::steal(PyObject_Str(value)).get());
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  return failure;
}

Ref attribute(PyObject* object, const char* name) { return Ref::steal(PyObject_GetAttrString(object, name)); }
// The "l" format requires a C long, which is why index has that type.
Ref buffer_view(PyObject* tensor, long index) {
  return Ref::steal(PyObject_CallMethod(tensor, "buffer", "l", index));
}

// Byte i holds i modulo 256, so positions can be told apart within the short buffers used here.
std::vector<std::uint8_t> counting(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

// The vector is a temporary, so the store must keep its own copy of the bytes.
StorePtr owned(std::size_t length) { return store_from_slice(counting(length)); }

// An empty entry is given 1 in place of 64, the same figure BufferStore::alignment returns for a
// length of zero.
BufferHandle entry(std::uint64_t size, DeviceTag device = DeviceTag::cpu(), SyncMode sync = SyncMode::ProducerSynced,
                   MemoryClass memory = MemoryClass::standard()) {
  return BufferHandle::from_wire(size, size == 0 ? 1 : 64, device, sync, memory);
}

// A CSR float32 tensor of shape (3, 4) with `nnz` values, as a reader would fill it.
Ref csr_tensor(std::uint64_t nnz, std::vector<BufferHandle> entries, std::vector<StorePtr> stores,
               Placement placement = {DeviceTag::cpu(), MemoryClass::standard(), 0}) {
  // Creation sees only the declared entries, never the stores, which is what lets a test pair a
  // valid descriptor with stores that are too short.
  auto descriptor = core::TensorDescriptor::create(
      {.element_type = kFloat32, .shape = {3, 4}, .layout = core::CsrLayout{nnz}, .buffers = std::move(entries)});
  EXPECT_TRUE(descriptor.has_value());
  // The first store becomes the record's data and the rest its auxiliary stores, in the order
  // values, column indices, row pointers. The list must therefore not be empty. With nnz 3 and
  // three rows the sizes are 3 * 4 = 12, 3 * 8 = 24 and (3 + 1) * 8 = 32 bytes.
  StorePtr data = stores.front();
  stores.erase(stores.begin());
  return create_tensor_object(TensorRecord{std::move(*descriptor), std::move(stores), dtype_to_py(kFloat32),
                                           device_to_py(placement), std::move(data)});
}

TEST(TensorConstructor, CopiesIntoAlignedMemoryOfItsOwn) {
  Ref source = checked(PyByteArray_FromStringAndSize("0123456789abcdef", 16));
  Ref dtype = dtype_to_py(kFloat32);
  Ref device = device_to_py({DeviceTag::cpu(), MemoryClass::standard(), 0});
  // The brackets in the format build a one-element list, so the shape passed is [4]: four float32
  // values for the 16 source bytes.
  Ref tensor = Ref::steal(PyObject_CallFunction(tensor_class.type_object(), "OO[i]O", source.get(), dtype.get(), 4,
                                                device.get()));
  ASSERT_TRUE(tensor);
  const StorePtr& data = tensor_record(tensor.get()).data;
  EXPECT_EQ(data->kind(), BufferStore::Kind::Owned);
  EXPECT_EQ(data->address() % 64, 0u);
  EXPECT_NE(reinterpret_cast<const char*>(data->address()), PyByteArray_AsString(source.get()));
  // A bytearray is mutable, so overwriting it after construction shows whether the tensor still
  // shares its memory.
  std::memset(PyByteArray_AsString(source.get()), 'x', 16);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->bytes().data()), 16), "0123456789abcdef");
}

TEST(ComponentView, SharesTheSourceStoreAndPinsTheSource) {
  Ref tensor = csr_tensor(3, {entry(12), entry(24), entry(32)}, {owned(12), owned(24), owned(32)});
  // Baseline for the reference checks: a live view must add exactly one reference to the tensor,
  // and dropping the view must give it back.
  const Py_ssize_t before = Py_REFCNT(tensor.get());
  struct Case {
    const char* name;
    std::size_t store;
  };
  for (const Case& c : {Case{"values", 0}, Case{"col_indices", 1}, Case{"row_ptr", 2}}) {
    Ref view = attribute(tensor.get(), c.name);
    ASSERT_TRUE(view) << c.name;
    const TensorRecord& record = tensor_record(view.get());
    // The view has a store of its own, which borrows the component's memory and names the tensor
    // as owner. It covers the same address and length as the source store, so no bytes were
    // copied.
    EXPECT_EQ(record.data->kind(), BufferStore::Kind::Borrowed);
    EXPECT_EQ(record.data->owner(), tensor.get());
    EXPECT_EQ(record.data->address(), tensor_record(tensor.get()).store(c.store)->address()) << c.name;
    EXPECT_EQ(record.data->length(), tensor_record(tensor.get()).store(c.store)->length());
    EXPECT_EQ(Py_REFCNT(tensor.get()), before + 1);
  }
  // Each view died at the end of its loop pass, so no reference may remain.
  EXPECT_EQ(Py_REFCNT(tensor.get()), before);
}

TEST(ComponentView, AViewOfAViewPinsTheIntermediateView) {
  Ref tensor = csr_tensor(3, {entry(12), entry(24), entry(32)}, {owned(12), owned(24), owned(32)});
  Ref values = attribute(tensor.get(), "values");
  Ref bytes = buffer_view(values.get(), 0);
  ASSERT_TRUE(bytes);
  // Ownership forms a chain, bytes to values to tensor, and is not shortened to the root. The
  // address still equals the root's, since neither step copies.
  EXPECT_EQ(tensor_record(bytes.get()).data->owner(), values.get());
  EXPECT_EQ(tensor_record(bytes.get()).data->address(), tensor_record(tensor.get()).data->address());
}

TEST(ComponentView, EveryEntryMustBeProducerSynced) {
  const Placement cuda{kCuda, MemoryClass::standard(), 0};
  // Only buffer 1 waits on an event; buffers 0 and 2 are producer-synced.
  Ref tensor = csr_tensor(3, {entry(12, kCuda), entry(24, kCuda, SyncMode::Event), entry(32, kCuda)},
                          {owned(12), owned(24), owned(32)}, cuda);
  const std::string tail =
      " cannot hand out the bytes of buffer 1: it declares sync_mode 'event', so a consumer must wait on the "
      "producer's device event first, and this binding cannot. Relay the tensor instead \u2014 __velmir__ and "
      "StreamWriter.write pass it on unchanged.";
  // The values live in buffer 0, which is ready, yet the view is refused because of buffer 1: the
  // check covers the whole tensor, not just the component asked for.
  const Failure values = failure_of(attribute(tensor.get(), "values"));
  EXPECT_EQ(values.type, exception_class(ExceptionClass::UnsupportedError));
  EXPECT_EQ(values.text, "a component view" + tail);
  // Index 3 is past the last of the three entries and still gets the synchronisation error, so
  // that check comes before the index check.
  for (long index : {0, 1, 2, 3}) {
    const Failure buffer = failure_of(buffer_view(tensor.get(), index));
    EXPECT_EQ(buffer.type, exception_class(ExceptionClass::UnsupportedError));
    EXPECT_EQ(buffer.text, "buffer()" + tail);
  }
  // These accessors describe the tensor without handing out its bytes, so they must keep working
  // when the views are refused.
  EXPECT_TRUE(attribute(tensor.get(), "buffer_handles"));
  EXPECT_TRUE(attribute(tensor.get(), "shape"));
  EXPECT_TRUE(attribute(tensor.get(), "descriptor"));
}

TEST(ComponentView, AStoreShorterThanDeclaredIsRefused) {
  // Entries declare what a file said; the stores hold what it carried.
  Ref tensor = csr_tensor(5, {entry(20), entry(40), entry(32)}, {owned(12), owned(40), owned(16)});
  // Five float32 values need 20 bytes and the store has 12, hence 8 bytes past the end.
  const Failure values = failure_of(attribute(tensor.get(), "values"));
  EXPECT_EQ(values.type, exception_class(ExceptionClass::BufferError));
  EXPECT_EQ(values.text, "tensor addresses 8 bytes past its buffer's 12 bytes");
  // Four row pointers of 8 bytes need 32, and the store has 16.
  const Failure row_ptr = failure_of(attribute(tensor.get(), "row_ptr"));
  EXPECT_EQ(row_ptr.text, "tensor addresses 16 bytes past its buffer's 16 bytes");
  const Failure whole = failure_of(buffer_view(tensor.get(), 0));
  EXPECT_EQ(whole.text, "tensor addresses 8 bytes past its buffer's 12 bytes");
  // The length check is made per component: the 40 bytes of column indices are all present, so
  // this view succeeds although its neighbours fail. That differs from the synchronisation check,
  // where one entry blocks every view.
  EXPECT_TRUE(attribute(tensor.get(), "col_indices"));
}

TEST(ComponentView, AMisalignedStoreIsRefused) {
  // A null source leaves the contents uninitialised; the test uses only the address and never
  // reads the bytes.
  Ref owner = checked(PyBytes_FromStringAndSize(nullptr, 200));
  const auto base = reinterpret_cast<std::uintptr_t>(PyBytes_AsString(owner.get()));
  // Rounds up to a multiple of 64 and adds 8, so the alignment is exactly 8 wherever the object
  // lies. A base of 0x1010 gives 0x1040, then 0x1048. At most 63 + 8 + 12 = 83 of the 200 bytes
  // are needed.
  const std::uintptr_t odd = (base + 63) / 64 * 64 + 8;
  // The store gets a reference of its own to consume, separate from the one the local owner
  // releases at the end of the test.
  StorePtr misaligned =
      store_or_raise(BufferStore::borrow(OwnerReference::steal(Py_NewRef(owner.get())), odd, 12));
  Ref tensor = csr_tensor(3, {entry(12), entry(24), entry(32)}, {misaligned, owned(24), owned(32)});
  const Failure failure = failure_of(attribute(tensor.get(), "values"));
  EXPECT_EQ(failure.type, exception_class(ExceptionClass::BufferError));
  EXPECT_EQ(failure.text, "invalid buffer parameters: alignment 8 is below the minimum of 64 bytes required for non-empty buffers");
}

TEST(TensorAccessors, HandlesOfAnotherPlacementGetTheirOwnDevice) {
  const Placement placement{kCuda, MemoryClass::standard(), 3};
  // Entry 0 matches the tensor's device and memory class, entry 1 differs in device, and entry 2
  // differs only in memory class.
  Ref tensor = csr_tensor(3, {entry(12, kCuda), entry(24, DeviceTag::cpu()), entry(32, kCuda, SyncMode::ProducerSynced,
                                                                                      MemoryClass::named(MemoryClass::Kind::Unified))},
                          {owned(12), owned(24), owned(32)}, placement);
  Ref handles = attribute(tensor.get(), "buffer_handles");
  ASSERT_TRUE(handles);
  Ref device = attribute(tensor.get(), "device");
  // PyTuple_GetItem returns a borrowed reference, so the item is passed on without being released;
  // handles keeps it alive.
  auto handle_device = [&](Py_ssize_t i) { return attribute(PyTuple_GetItem(handles.get(), i), "device"); };
  // Compares object identity: a matching entry returns the tensor's own device object, and with it
  // index 3.
  EXPECT_EQ(handle_device(0).get(), device.get());
  EXPECT_EQ(device_class.value(handle_device(1).get()),
            (Placement{DeviceTag::cpu(), MemoryClass::standard(), 0}));
  // A different memory class alone is enough to get a separate device. Its index is 0, not the
  // tensor's 3, because a buffer entry is built without an index.
  EXPECT_EQ(device_class.value(handle_device(2).get()),
            (Placement{kCuda, MemoryClass::named(MemoryClass::Kind::Unified), 0}));
}

}  // namespace
}  // namespace velmir::py
