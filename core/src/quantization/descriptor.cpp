/*
 * Converts between a quantization descriptor and its bytes: a four-byte header with tag, version
 * and little-endian flags, then a payload owned by the scheme. Decoding checks the header and uses
 * the tag to pick a reader from a table built out of the variant's alternatives. Encoding visits
 * the held scheme, writes the header and lets the scheme fill in the rest. Tag order and variant
 * order must therefore agree, which is checked at compile time.
 */
#include <array>
#include <type_traits>
#include <utility>

#include "quantization/block_format.hpp"
#include "velmir/core/quantization.hpp"
#include "velmir/core/tag_space.hpp"

namespace velmir::core {
namespace {

using namespace quantization_block;
using Scheme = QuantizationDescriptor::Scheme;

// Both ends of the range are inclusive.
constexpr std::uint8_t kReservedSchemeFirst = 0x60;
constexpr std::uint8_t kReservedSchemeLast = 0xEF;

// Step 2 of the reader; needs only byte 0.
Result<void> check_scheme_tag(std::uint8_t tag) {
  // The special classes are tested before the general range check, so such a tag gets its specific
  // error instead of the unknown-tag one.
  if (tag == 0x00 || tag == kInvalidTag) return std::unexpected(Error::invalid_quantization_scheme_tag(tag));
  if (is_private_tag(tag)) return std::unexpected(Error::private_quantization_scheme_tag(tag));
  if (tag >= kReservedSchemeFirst && tag <= kReservedSchemeLast) {
    return std::unexpected(Error::reserved_quantization_scheme_tag(tag));
  }
  // A tag that passes lies between 1 and the number of alternatives, which keeps the table index
  // tag - 1 in bounds.
  if (tag < 0x01 || tag > std::variant_size_v<Scheme>) {
    return std::unexpected(Error::unknown_quantization_scheme_tag(tag));
  }
  return {};
}

// Gives each scheme's reader the same signature, so that their addresses fit in one table.
template <class S>
Result<QuantizationDescriptor> decode_as(std::uint16_t flags, std::span<const std::uint8_t> block) {
  VELMIR_TRY(const S scheme, S::decode_payload(flags, block));
  return QuantizationDescriptor(scheme);
}

using PayloadReader = Result<QuantizationDescriptor> (*)(std::uint16_t, std::span<const std::uint8_t>);

// The variant's alternatives in tag order: alternative i has tag i + 1.
template <std::size_t... I>
constexpr std::array<PayloadReader, sizeof...(I)> payload_readers(std::index_sequence<I...>) {
  // Reordering the alternatives or leaving a gap in the tags stops the build here, where otherwise
  // a block would go to the wrong reader.
  static_assert(((std::variant_alternative_t<I, Scheme>::kTag == I + 1) && ...));
  return {&decode_as<std::variant_alternative_t<I, Scheme>>...};
}
constexpr auto kPayloadReaders = payload_readers(std::make_index_sequence<std::variant_size_v<Scheme>>());

// Header and payload go into the same span: this writer fills bytes 0 to 3, and encode_payload
// starts its own writer after them.
template <class S>
void write_block(const S& scheme, std::span<std::uint8_t, S::kEncodedSize> block) {
  SliceWriter w(block);
  w.u8(S::kTag);
  w.u8(kVersion);
  w.u16_le(scheme.flags());
  scheme.encode_payload(block);
}

// `get` of the scheme when the scheme has that field, else 0.
template <class Get>
std::uint32_t field_or_zero(const Scheme& scheme, Get get) {
  return std::visit(
      [&](const auto& s) -> std::uint32_t {
        // Works only because the callers' lambdas name the accessor in their return type; a scheme
        // without it makes the lambda not invocable rather than a compile error.
        if constexpr (std::is_invocable_v<Get, decltype(s)>) return get(s);
        else return 0;
      },
      scheme);
}

}  // namespace

Result<QuantizationDescriptor> QuantizationDescriptor::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected(Error::quantization_descriptor_too_short(0, kHeaderSize));
  ByteCursor cursor(bytes);
  VELMIR_TRY(const std::uint8_t tag, cursor.read_u8());
  // The tag is judged before the header length, so a single byte with a bad tag reports the tag,
  // and a single byte with a known tag reports the short block.
  VELMIR_CHECK(check_scheme_tag(tag));
  if (bytes.size() < kHeaderSize) {
    return std::unexpected(Error::quantization_descriptor_too_short(bytes.size(), kHeaderSize));
  }
  VELMIR_TRY(const std::uint8_t version, cursor.read_u8());
  if (version > kVersion) return std::unexpected(Error::unsupported_scheme_version(tag, version, kVersion));
  VELMIR_TRY(const std::uint16_t flags, cursor.read_u16_le());
  // The whole block is passed on, header included, because the payload readers measure their size
  // and offsets from byte 0.
  return kPayloadReaders[tag - 1](flags, bytes);
}

Result<std::size_t> QuantizationDescriptor::encode_into(std::span<std::uint8_t> out) const {
  return std::visit(
      [&]<class S>(const S& scheme) -> Result<std::size_t> {
        // Nothing is written when the buffer is too small. A larger one is filled only up to the
        // returned size, and its tail is left alone.
        if (out.size() < S::kEncodedSize) {
          return std::unexpected(Error::invalid_quantization(
              fmt::format("output buffer too short: need {} bytes, have {}", S::kEncodedSize, out.size())));
        }
        write_block(scheme, out.first<S::kEncodedSize>());
        return S::kEncodedSize;
      },
      scheme_);
}

std::vector<std::uint8_t> QuantizationDescriptor::encode_to_vec() const {
  return std::visit(
      []<class S>(const S& scheme) {
        std::vector<std::uint8_t> out(S::kEncodedSize);
        write_block(scheme, std::span<std::uint8_t, S::kEncodedSize>(out));
        return out;
      },
      scheme_);
}

std::uint8_t QuantizationDescriptor::scheme_tag() const {
  return std::visit([]<class S>(const S&) { return S::kTag; }, scheme_);
}

std::size_t QuantizationDescriptor::encoded_size() const {
  return std::visit([]<class S>(const S&) { return S::kEncodedSize; }, scheme_);
}

// A result of 0 can mean either axis 0 or a scheme without an axis; scheme_tag tells them apart.
std::uint32_t QuantizationDescriptor::axis() const {
  return field_or_zero(scheme_, [](const auto& s) -> decltype(s.axis()) { return s.axis(); });
}

std::uint32_t QuantizationDescriptor::block_size() const {
  return field_or_zero(scheme_, [](const auto& s) -> decltype(s.block_size()) { return s.block_size(); });
}

}  // namespace velmir::core
