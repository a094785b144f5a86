/*
 * Defines the Python type velmir.ConsumedCapsule through a spec whose single slot is a docstring,
 * ended by the empty entry CPython requires, and the class object built from that spec.
 */
#include "ingest/consumed_capsule.hpp"

namespace velmir::py {
namespace {

PyType_Slot consumed_capsule_slots[] = {
    {Py_tp_doc, const_cast<char*>("The buffer list and context of a consumed velmir_tensor capsule, kept while a\n"
                                  "tensor borrows its buffers.")},
    {},
};

PyType_Spec consumed_capsule_spec{"velmir.ConsumedCapsule", 0, 0, kFinalImmutableNoConstructor,
                                  consumed_capsule_slots};

}  // namespace

ValueClass<ConsumedCapsule> consumed_capsule_class(consumed_capsule_spec);

}  // namespace velmir::py
