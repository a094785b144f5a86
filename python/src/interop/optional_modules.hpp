#pragma once
// NumPy and torch, imported when a call needs them: importing velmir imports neither.

#include "binding/error.hpp"

namespace velmir::py {

// The module `numpy`; an import failure propagates unchanged.
Ref import_numpy();

// The module `torch`; any failure becomes ImportError "torch is not installed;
// install it with: pip install torch".
Ref import_torch();

}  // namespace velmir::py
