/*
 * Maps each core error kind to the status code a C caller sees, by using the kind's number as an
 * index into a constant table. Many kinds share one status, so the mapping cannot be reversed. Two
 * compile-time checks tie the table to the enum, one for the number of rows and one for their
 * order, and the lookup relies on both. A value outside the table still gets a status, the general
 * descriptor error.
 */
#include "error_status.hpp"

#include <iterator>

#include "velmir.h"

namespace velmir::ffi {
namespace {

using core::ErrorKind;

// The lookup reads only the status. The kind is stored beside it so that the order of the rows can
// be checked at compile time.
struct KindStatus {
  ErrorKind kind;
  std::int32_t status;
};

// Short names for the statuses shared by many rows, which keep each row on one line.
constexpr std::int32_t kArgument = VELMIR_ERR_INVALID_ARGUMENT;
constexpr std::int32_t kTag = VELMIR_ERR_INVALID_TAG;
// Serves twice: as the status of many rows and as the answer of status_of for a kind outside the
// table.
constexpr std::int32_t kOther = VELMIR_ERR_DESCRIPTOR;

// One row per kind, in the kinds' declaration order, so the kind is the index.
constexpr KindStatus kStatusByKind[] = {
    {ErrorKind::InvalidShape, kArgument},
    {ErrorKind::AlignmentNotPowerOfTwo, kArgument},
    {ErrorKind::AlignmentBelowMinimum, kArgument},
    {ErrorKind::InvalidDeviceTag, kTag},
    {ErrorKind::ReservedDeviceTag, kTag},
    {ErrorKind::DeviceTagMismatch, kOther},
    {ErrorKind::InvalidMemoryClass, kTag},
    {ErrorKind::ReservedMemoryClass, kTag},
    {ErrorKind::InvalidQuantization, kOther},
    {ErrorKind::QuantizationDescriptorTooShort, kOther},
    {ErrorKind::InvalidQuantizationSchemeTag, kOther},
    {ErrorKind::ReservedQuantizationSchemeTag, kOther},
    {ErrorKind::PrivateQuantizationSchemeTag, kOther},
    {ErrorKind::UnknownQuantizationSchemeTag, kOther},
    {ErrorKind::UnsupportedSchemeVersion, kOther},
    {ErrorKind::ReservedQuantizationFlagsBits, kOther},
    {ErrorKind::InvalidBlockSize, kOther},
    {ErrorKind::QuantizationBufferAliasesData, kOther},
    {ErrorKind::QuantizationBufferIndexOutOfRange, kOther},
    {ErrorKind::InvalidTypeTag, kTag},
    {ErrorKind::ReservedTypeTag, kTag},
    {ErrorKind::UnknownTypeTag, kTag},
    {ErrorKind::RankExceedsMaximum, kArgument},
    {ErrorKind::InvalidLayoutTag, kArgument},
    {ErrorKind::ReservedLayoutTag, kArgument},
    {ErrorKind::NamedLayoutTag, kOther},
    {ErrorKind::PrivateLayoutTag, kArgument},
    {ErrorKind::UnknownLayoutTag, kArgument},
    {ErrorKind::InvalidLayout, kArgument},
    {ErrorKind::SubpavingNestingTooDeep, kOther},
    {ErrorKind::InvalidSyncMode, VELMIR_ERR_INVALID_SYNC_MODE},
    {ErrorKind::InvalidMagic, VELMIR_ERR_BAD_MAGIC},
    {ErrorKind::UnsupportedDescriptorVersion, VELMIR_ERR_UNSUPPORTED_VERSION},
    {ErrorKind::DescriptorTooShort, kArgument},
    {ErrorKind::DescriptorTruncated, kArgument},
    {ErrorKind::ReservedDescriptorFlagBitsSet, kArgument},
    {ErrorKind::ReservedBytesNonZero, kArgument},
    {ErrorKind::EmptyBufferTable, kArgument},
    {ErrorKind::ExtensionTypeFlagMismatch, kArgument},
    {ErrorKind::ExtensionTypePackingInvalid, kArgument},
    {ErrorKind::ExtensionTypeFieldInvalid, kOther},
    {ErrorKind::ShardOutOfBounds, kArgument},
    {ErrorKind::StatisticsReservedMaskBitsSet, kArgument},
    {ErrorKind::DescriptorLengthMismatch, kArgument},
    {ErrorKind::CompositeHeadHasBuffers, kOther},
    {ErrorKind::CompositeHeadHasByteOffset, kOther},
    {ErrorKind::CompositeHeadHasQuantization, kOther},
    {ErrorKind::InvalidCompositionRule, kOther},
    {ErrorKind::ReservedCompositionRule, kOther},
    {ErrorKind::PrivateCompositionRule, kOther},
    {ErrorKind::InvalidCombineOp, kOther},
    {ErrorKind::OpenCompositeReserved, kOther},
    {ErrorKind::InvalidMemberRole, kOther},
    {ErrorKind::CompositeMemberFlagMismatch, kOther},
    {ErrorKind::CompositeMemberCountMismatch, kOther},
    {ErrorKind::CompositeMemberMissingShard, kOther},
    {ErrorKind::CompositeMemberParentShapeMismatch, kOther},
    {ErrorKind::CompositeMemberTypeMismatch, kOther},
    {ErrorKind::CompositeOverlayBaseNotFirst, kOther},
    {ErrorKind::CompositeOverlayBaseNotSpanning, kOther},
    {ErrorKind::CompositeOverlayEmpty, kOther},
    {ErrorKind::CompositePartitionGap, kOther},
    {ErrorKind::CompositePartitionOverlap, kOther},
};

// Compares each row's kind with its position. If the first two rows were swapped, row 0 would hold
// kind 1 and the build would stop, where otherwise both kinds would quietly report each other's
// status.
constexpr bool rows_follow_declaration_order() {
  for (std::size_t i = 0; i < std::size(kStatusByKind); ++i) {
    if (static_cast<std::size_t>(kStatusByKind[i].kind) != i) return false;
  }
  return true;
}
// A kind added to the enum and its count without a row here fails this check; a row put in the
// wrong place fails the next one. Neither check alone is enough to make indexing by kind correct.
static_assert(std::size(kStatusByKind) == core::kErrorKindCount);
static_assert(rows_follow_declaration_order());

}  // namespace

std::int32_t status_of(ErrorKind kind) {
  // The conversion to an unsigned index lets one comparison cover both ends, since a negative
  // value would become a very large one and fall back to kOther.
  const auto index = static_cast<std::size_t>(kind);
  return index < std::size(kStatusByKind) ? kStatusByKind[index].status : kOther;
}

}  // namespace velmir::ffi
