#pragma once
// The class specifications of the fourteen layout classes, one per source that
// defines the class; the class table (layout_class_table.cpp) lists them.

#include "binding/python.hpp"

namespace velmir::py {

extern PyType_Spec row_major_layout_spec;
extern PyType_Spec col_major_layout_spec;
extern PyType_Spec strided_layout_spec;
extern PyType_Spec tiled_layout_spec;
extern PyType_Spec morton_layout_spec;
extern PyType_Spec hilbert_layout_spec;
extern PyType_Spec coo_layout_spec;
extern PyType_Spec csr_layout_spec;
extern PyType_Spec csc_layout_spec;
extern PyType_Spec csf_layout_spec;
extern PyType_Spec block_paged_layout_spec;
extern PyType_Spec composite_layout_spec;
extern PyType_Spec private_extension_layout_spec;
extern PyType_Spec unknown_layout_spec;

}  // namespace velmir::py
