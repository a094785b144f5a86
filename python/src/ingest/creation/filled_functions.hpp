#pragma once
// zeros, ones, full, empty and their _like forms: new dense tensors that own their data.

#include "binding/python.hpp"

namespace velmir::py {

// The function records, in registration order.
extern PyMethodDef zeros_def, ones_def, full_def, empty_def;
extern PyMethodDef zeros_like_def, ones_like_def, full_like_def, empty_like_def;

}  // namespace velmir::py
