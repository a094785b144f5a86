// The status of every core error kind, written out as the C interface documents
// it: grouped by status, every kind exactly once.

#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "error_status.hpp"
#include "velmir.h"

namespace velmir::ffi {
namespace {

using K = core::ErrorKind;

struct StatusGroup {
  std::int32_t status;
  // Two kinds may share a status but no kind may have two, so each goes in one group only; a new
  // core kind needs an entry here, or its count in the test stays 0.
  std::vector<K> kinds;
};

// Grouping follows the status and not the kind's name: NamedLayoutTag sits under
// VELMIR_ERR_DESCRIPTOR although the other layout tag kinds are invalid arguments, and
// DeviceTagMismatch sits there too rather than with the invalid tags.
const StatusGroup kGroups[] = {
    {VELMIR_ERR_BAD_MAGIC, {K::InvalidMagic}},
    {VELMIR_ERR_UNSUPPORTED_VERSION, {K::UnsupportedDescriptorVersion}},
    {VELMIR_ERR_INVALID_ARGUMENT,
     {K::InvalidShape, K::AlignmentNotPowerOfTwo, K::AlignmentBelowMinimum, K::RankExceedsMaximum,
      K::InvalidLayoutTag, K::ReservedLayoutTag, K::PrivateLayoutTag, K::UnknownLayoutTag, K::InvalidLayout,
      K::DescriptorTooShort, K::DescriptorTruncated, K::ReservedDescriptorFlagBitsSet, K::ReservedBytesNonZero,
      K::EmptyBufferTable, K::ExtensionTypeFlagMismatch, K::ExtensionTypePackingInvalid, K::ShardOutOfBounds,
      K::StatisticsReservedMaskBitsSet, K::DescriptorLengthMismatch}},
    {VELMIR_ERR_INVALID_TAG,
     {K::InvalidDeviceTag, K::ReservedDeviceTag, K::InvalidMemoryClass, K::ReservedMemoryClass, K::InvalidTypeTag,
      K::ReservedTypeTag, K::UnknownTypeTag}},
    {VELMIR_ERR_INVALID_SYNC_MODE, {K::InvalidSyncMode}},
    {VELMIR_ERR_DESCRIPTOR,
     {K::DeviceTagMismatch,
      K::InvalidQuantization, K::QuantizationDescriptorTooShort, K::InvalidQuantizationSchemeTag,
      K::ReservedQuantizationSchemeTag, K::PrivateQuantizationSchemeTag, K::UnknownQuantizationSchemeTag,
      K::UnsupportedSchemeVersion, K::ReservedQuantizationFlagsBits, K::InvalidBlockSize,
      K::QuantizationBufferAliasesData, K::QuantizationBufferIndexOutOfRange,
      K::NamedLayoutTag, K::SubpavingNestingTooDeep, K::ExtensionTypeFieldInvalid,
      K::CompositeHeadHasBuffers, K::CompositeHeadHasByteOffset, K::CompositeHeadHasQuantization,
      K::InvalidCompositionRule, K::ReservedCompositionRule, K::PrivateCompositionRule, K::InvalidCombineOp,
      K::OpenCompositeReserved, K::InvalidMemberRole, K::CompositeMemberFlagMismatch,
      K::CompositeMemberCountMismatch, K::CompositeMemberMissingShard, K::CompositeMemberParentShapeMismatch,
      K::CompositeMemberTypeMismatch, K::CompositeOverlayBaseNotFirst, K::CompositeOverlayBaseNotSpanning,
      K::CompositeOverlayEmpty, K::CompositePartitionGap, K::CompositePartitionOverlap}},
};

TEST(ErrorStatus, EveryKindHasItsDocumentedStatus) {
  // One counter per kind, all starting at zero. The kind's numeric value is the index, so the
  // enumerators have to lie in 0 to kErrorKindCount - 1.
  std::array<int, core::kErrorKindCount> seen{};
  for (const auto& group : kGroups) {
    for (const K kind : group.kinds) {
      ++seen[static_cast<std::size_t>(kind)];
      // EXPECT rather than ASSERT, so one wrong status doesn't hide later ones or skip the count
      // check below.
      EXPECT_EQ(status_of(kind), group.status) << "kind " << static_cast<int>(kind);
    }
  }
  // Catches what the loop above can't: a kind left out of the table counts 0, one listed twice
  // counts 2, even if its status matches both times.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 1) << "kind " << i;
}

}  // namespace
}  // namespace velmir::ffi
