// Compiles the layout checks of dlpack_abi.hpp into every build of the module,
// whether or not an exporter includes the header yet.
#include "abi/dlpack_abi.hpp"
