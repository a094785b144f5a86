#pragma once
// The hash of a quantization scheme: SipHash-1-3 under a zero key over its
// fields, integers little-endian. An optional index feeds an 8-byte presence
// word (1 or 0) and then the index when present; an element type feeds its
// index as 8 bytes, then its private tag byte for an extension type only. No
// scheme tag is fed, so NF4 and MXFP with equal fields hash equal. A per-tensor
// scheme has no hash.

#include <cstdint>

#include "velmir/core/quantization_schemes.hpp"

namespace velmir::core {

std::uint64_t quantization_hash(const PerChannelAffine& scheme);
std::uint64_t quantization_hash(const PerBlockAffine& scheme);
std::uint64_t quantization_hash(const Nf4& scheme);
std::uint64_t quantization_hash(const Mxfp& scheme);

}  // namespace velmir::core
