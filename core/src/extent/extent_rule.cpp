/*
 * Works out the byte range a dense tensor can touch in its store, or the fault that prevents an
 * answer. addressed_range refuses what it cannot measure, takes the lowest and highest element
 * positions from element_span, scales them by the storage unit and adds the byte offset. Negative
 * strides may reach below element zero, so positions are signed and the range is checked against
 * both ends of the store.
 */
#include "velmir/core/extent_rule.hpp"
#include "velmir/core/layout_traits.hpp"

#include <limits>

#include <fmt/format.h>

#include "velmir/core/element_storage.hpp"
#include "velmir/core/shape.hpp"

namespace velmir::core {
namespace {

// Signed 128-bit positions, saturating at the ends: one stride term (below 2^127
// in magnitude) is exact, and a saturated sum is far outside any store anyway.
using Wide = __int128;
constexpr Wide kWideMax = std::numeric_limits<Wide>::max();
constexpr Wide kWideMin = std::numeric_limits<Wide>::min();

Wide add(Wide a, Wide b) {
  Wide sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kWideMax : kWideMin;
  return sum;
}

Wide multiply(Wide a, Wide b) {
  Wide product;
  if (__builtin_mul_overflow(a, b, &product)) return (a < 0) == (b < 0) ? kWideMax : kWideMin;
  return product;
}

// Rounds toward negative infinity; `divisor` is positive.
Wide floor_divide(Wide value, Wide divisor) {
  // Division truncates toward zero, so a negative inexact quotient is one too high: -3 / 2 gives
  // -1 and is lowered to -2, the unit that really holds element -3.
  Wide quotient = value / divisor;
  if (value % divisor != 0 && value < 0) --quotient;
  return quotient;
}

// Needs a non-negative value; a negative one would wrap in the cast.
std::uint64_t clamp_to_u64(Wide value) {
  return value > Wide{UINT64_MAX} ? UINT64_MAX : static_cast<std::uint64_t>(value);
}

struct ElementSpan {
  Wide lowest;   // element positions relative to element zero
  Wide highest;
};

// Both ends are inclusive. Shape {2, 3} with strides {3, -1} gives the terms 3 and -2, hence the
// span -2 to 3; without strides the elements are packed from 0 to count - 1. Dimensions must be
// nonzero, since shape[d] - 1 is unsigned and would wrap.
ElementSpan element_span(std::span<const std::uint64_t> shape, const StridedLayout* strided) {
  if (strided != nullptr) {
    ElementSpan span{0, 0};
    for (std::size_t d = 0; d < shape.size(); ++d) {
      const Wide term = multiply(Wide{strided->strides[d]}, Wide{shape[d] - 1});
      if (term < 0) {
        span.lowest = add(span.lowest, term);
      } else {
        span.highest = add(span.highest, term);
      }
    }
    return span;
  }
  Wide count = 1;
  for (const std::uint64_t dimension : shape) count = multiply(count, Wide{dimension});
  return {0, count - 1};
}

ExtentFault fault(ExtentFault::Kind kind) { return ExtentFault{.kind = kind}; }

}  // namespace

std::string ExtentFault::display() const {
  switch (kind) {
    case Kind::NotDense:
      return fmt::format("a {} tensor has no single dense region of bytes", layout);
    case Kind::StridesMismatch:
      return fmt::format("strided layout has {} strides for a tensor of rank {}", index, rank);
    case Kind::DynamicDimension:
      return fmt::format("dimension {} is DYNAMIC, so the bytes the tensor addresses are not known", index);
    case Kind::UnknownElementWidth:
      return "an extension element type without its extension-type section has no known width";
    case Kind::BeforeStart:
      return fmt::format("tensor addresses {} bytes before its buffer's start", reach);
    case Kind::PastEnd:
      return fmt::format("tensor addresses {} bytes past its buffer's {} bytes", reach, store_length);
  }
  return {};
}

std::expected<AddressedRange, ExtentFault> addressed_range(const TensorDescriptor& descriptor,
                                                           std::uint64_t store_length) {
  const LayoutDescriptor& layout = descriptor.layout();
  if (!is_dense_layout(layout.kind())) {
    ExtentFault refused = fault(ExtentFault::Kind::NotDense);
    refused.layout = layout.name();
    return std::unexpected(refused);
  }
  const auto shape = descriptor.shape();
  const StridedLayout* strided = layout.get_if<StridedLayout>();
  if (strided != nullptr && strided->strides.size() != shape.size()) {
    ExtentFault refused = fault(ExtentFault::Kind::StridesMismatch);
    // For this fault, index holds the number of strides, not a dimension.
    refused.index = strided->strides.size();
    refused.rank = shape.size();
    return std::unexpected(refused);
  }
  for (std::size_t d = 0; d < shape.size(); ++d) {
    if (is_dynamic(shape[d])) {
      ExtentFault refused = fault(ExtentFault::Kind::DynamicDimension);
      refused.index = d;
      return std::unexpected(refused);
    }
  }
  const auto storage = element_storage(descriptor.element_type(), descriptor.extension_type());
  if (!storage) return std::unexpected(fault(ExtentFault::Kind::UnknownElementWidth));

  // An empty tensor touches no bytes, so its offset is clamped to the store instead of faulting.
  // This has to come before element_span, and it runs after the dynamic check, so {0, DYNAMIC} is
  // still refused.
  for (const std::uint64_t dimension : shape) {
    if (dimension == 0) {
      const std::uint64_t origin = std::min(descriptor.byte_offset(), store_length);
      return AddressedRange{origin, origin, origin};
    }
  }

  const ElementSpan span = element_span(shape, strided);
  const Wide unit_bytes{storage->unit_bytes};
  const Wide unit_elements{storage->unit_elements};
  const Wide origin{descriptor.byte_offset()};
  const Wide begin = add(origin, multiply(floor_divide(span.lowest, unit_elements), unit_bytes));
  // highest is inclusive, so one unit is added to get an exclusive end. Five 4-bit elements, two
  // to a byte, have highest 4 and end at 4 / 2 + 1 = 3 bytes.
  const Wide end = add(origin, multiply(add(floor_divide(span.highest, unit_elements), 1), unit_bytes));

  if (begin < 0) {
    ExtentFault refused = fault(ExtentFault::Kind::BeforeStart);
    // kWideMin has no positive counterpart in 128 bits, so it is not negated.
    refused.reach = begin == kWideMin ? UINT64_MAX : clamp_to_u64(-begin);
    return std::unexpected(refused);
  }
  if (end > Wide{store_length}) {
    ExtentFault refused = fault(ExtentFault::Kind::PastEnd);
    refused.reach = clamp_to_u64(end - Wide{store_length});
    refused.store_length = store_length;
    return std::unexpected(refused);
  }
  return AddressedRange{static_cast<std::uint64_t>(begin), static_cast<std::uint64_t>(end),
                        descriptor.byte_offset()};
}

}  // namespace velmir::core
