#pragma once
// NumPy, torch and SciPy, imported when a call needs them: importing velmir imports none.

#include "binding/error.hpp"

namespace velmir::py {

// The module `numpy`; an import failure propagates unchanged.
Ref import_numpy();

// The module `torch`; any failure becomes ImportError "torch is not installed;
// install it with: pip install torch".
Ref import_torch();

// The module `scipy.sparse`; any failure of its import reads as SciPy being absent:
// ImportError "scipy is not installed; install with: pip install scipy".
Ref import_scipy_sparse();

// NumPy's array class when NumPy has been imported, else nullptr; never imports.
// Borrowed: held for the process once found.
PyTypeObject* loaded_ndarray_type();

}  // namespace velmir::py
