/*
 * Maps composition rules to and from a pair of wire bytes through one table, so both directions
 * agree.
 */
#include "velmir/core/composition_rule.hpp"

#include <array>

#include "velmir/core/tag_space.hpp"

namespace velmir::core {
namespace {

struct RuleRow {
  CompositionRule rule;
  std::uint8_t rule_byte;
  std::uint8_t combine_op_byte;
};

// A rule without a row here would be written with the partition bytes, because row_of falls back
// to the first row.
constexpr std::array<RuleRow, 4> kRules{{
    {CompositionRule::partition(), 0x01, 0x00},
    {CompositionRule::overlay(CombineOp::Replace), 0x02, 0x01},
    {CompositionRule::overlay(CombineOp::Add), 0x02, 0x02},
    {CompositionRule::group(), 0x03, 0x00},
}};

constexpr std::uint8_t kFirstReservedRule = 0x04;

const RuleRow& row_of(const CompositionRule& rule) {
  for (const RuleRow& row : kRules) {
    if (row.rule == rule) return row;
  }
  return kRules[0];  // unreachable: every rule value has a row
}

}  // namespace

Result<CompositionRule> CompositionRule::from_wire(std::uint8_t rule, std::uint8_t combine_op) {
  // Bytes outside the known rules are sorted out first, with an error by range, so a failed lookup
  // below can only mean a bad combine op.
  if (rule == 0x00) return std::unexpected(Error::reserved_composition_rule(rule));
  if (rule == kInvalidTag) return std::unexpected(Error::invalid_composition_rule(rule));
  if (rule >= kFirstReservedRule && rule < kPrivateTagFirst) return std::unexpected(Error::reserved_composition_rule(rule));
  if (is_private_tag(rule)) return std::unexpected(Error::private_composition_rule(rule));
  // Both bytes must match: 0x02 with 0x02 is an Add overlay, but 0x01 with 0x02 is an error, since
  // partition carries 0x00.
  for (const RuleRow& row : kRules) {
    if (row.rule_byte == rule && row.combine_op_byte == combine_op) return row.rule;
  }
  return std::unexpected(Error::invalid_combine_op(rule, combine_op));
}

std::uint8_t CompositionRule::rule_byte() const { return row_of(*this).rule_byte; }
std::uint8_t CompositionRule::combine_op_byte() const { return row_of(*this).combine_op_byte; }

}  // namespace velmir::core
