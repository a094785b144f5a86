/*
 * Reports the interface version that was compiled into the library.
 */
#include <cstdint>

#include "velmir.h"

extern "C" VELMIR_API std::uint32_t velmir_c_abi_version(void) { return VELMIR_C_ABI_VERSION; }
