/*
 * Hashes quantization schemes by feeding their fields to SipHash in a fixed order. Changing the
 * order or width of a write changes the resulting hashes.
 */
#include "velmir/core/quantization_hash.hpp"

#include "velmir/core/siphash.hpp"

namespace velmir::core {
namespace {

// The presence word separates an absent index from a present 0, which feeds 1 and then 0.
void feed_optional(SipHasher13& h, std::optional<std::uint32_t> index) {
  h.write_u64(index.has_value() ? 1 : 0);
  if (index) h.write_u32(*index);
}

void feed_element_type(SipHasher13& h, ElementType type) {
  h.write_u64(type.index());
  // Extension types add their tag, so two with the same index but different tags feed different
  // data.
  if (type.is_extension()) h.write_u8(type.tag());
}

// No scheme tag is fed, so Nf4 and Mxfp with equal fields hash alike.
template <class S>
std::uint64_t block_scale_hash(const S& scheme) {
  SipHasher13 h;
  h.write_u32(scheme.axis());
  h.write_u32(scheme.block_size());
  h.write_u32(scheme.scale_buffer_index());
  return h.finish();
}

}  // namespace

std::uint64_t quantization_hash(const PerChannelAffine& scheme) {
  SipHasher13 h;
  h.write_u32(scheme.axis());
  h.write_u32(scheme.scale_buffer_index());
  feed_optional(h, scheme.zero_point_buffer_index());
  feed_element_type(h, PerChannelAffine::scale_type());
  return h.finish();
}

std::uint64_t quantization_hash(const PerBlockAffine& scheme) {
  SipHasher13 h;
  h.write_u32(scheme.axis());
  h.write_u32(scheme.block_size());
  h.write_u32(scheme.scale_buffer_index());
  feed_optional(h, scheme.zero_point_buffer_index());
  feed_element_type(h, scheme.scale_type());
  return h.finish();
}

std::uint64_t quantization_hash(const Nf4& scheme) { return block_scale_hash(scheme); }
std::uint64_t quantization_hash(const Mxfp& scheme) { return block_scale_hash(scheme); }

}  // namespace velmir::core
