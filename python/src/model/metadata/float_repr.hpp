#pragma once
// The text of one 64-bit float in metadata reprs: Python-evaluable, shortest digits.

#include <string>

namespace velmir::py {

// "float('nan')", "float('inf')", "float('-inf')"; otherwise the shortest digits
// that read back as `value`, exponential ("1e-5", "2.5e20") for a non-zero
// magnitude below 1e-4 or from 1e16 up, else plain with a point ("1.0", "0.25").
std::string float_repr(double value);

}  // namespace velmir::py
