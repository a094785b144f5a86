/*
 * Checks how a rule byte and a combine_op byte from the wire become a CompositionRule. The rule
 * byte is judged first; only for the assigned values 0x01 to 0x03 does the combine_op decide
 * between a value and an error. The tests run through all 256 rule bytes between them, then the
 * exact messages, and last the match between parsed rules and those built by the factory
 * functions.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "layout_test_support.hpp"
#include "velmir/core/composition_rule.hpp"

namespace velmir::core {
namespace {

using testing::outcome;

// The rule byte's place in its tag space decides first, whatever the combine_op.
struct RuleRange {
  // Both ends are inclusive, and the bounds are wider than a byte so that a loop up to 0xFF can
  // end.
  unsigned first;
  unsigned last;
  ErrorKind kind;
};

TEST(CompositionRuleFromWire, RefusesEveryUnassignedRuleByte) {
  const RuleRange ranges[] = {
      {0x00, 0x00, ErrorKind::ReservedCompositionRule},
      {0x04, 0xEF, ErrorKind::ReservedCompositionRule},
      {0xF0, 0xFE, ErrorKind::PrivateCompositionRule},
      {0xFF, 0xFF, ErrorKind::InvalidCompositionRule},
  };
  for (const RuleRange& range : ranges) {
    for (unsigned rule = range.first; rule <= range.last; ++rule) {
      // Operations that are valid for some rule and one that is valid for none must all give the
      // same error, which shows that the rule byte wins.
      for (const unsigned op : {0x00u, 0x01u, 0x02u, 0xFFu}) {
        const auto result = CompositionRule::from_wire(static_cast<std::uint8_t>(rule), static_cast<std::uint8_t>(op));
        // An assertion, because the lines below read error(), which needs a failed result.
        ASSERT_FALSE(result.has_value()) << rule;
        EXPECT_EQ(result.error().kind(), range.kind) << rule;
        EXPECT_EQ(result.error().field(0), rule);
      }
    }
  }
}

struct WireCase {
  std::uint8_t rule;
  std::uint8_t combine_op;
  std::string expected;
};

// The rows sit at the edges of the reserved and private ranges. The last four have an assigned
// rule, so their message names the combine_op first and the rule second.
TEST(CompositionRuleFromWire, Texts) {
  const WireCase cases[] = {
      {0x00, 0x00, "reserved composition rule: 0x00 is reserved for future specification versions"},
      {0x04, 0x00, "reserved composition rule: 0x04 is reserved for future specification versions"},
      {0xEF, 0x00, "reserved composition rule: 0xEF is reserved for future specification versions"},
      {0xF3, 0x00, "private composition rule: 0xF3 is implementation-private and not interpretable by this library"},
      {0xFF, 0x00, "invalid composition rule: 0xFF is permanently reserved"},
      {0x01, 0x01, "invalid combine_op 0x01 for composition rule 0x01"},
      {0x02, 0x00, "invalid combine_op 0x00 for composition rule 0x02"},
      {0x02, 0x03, "invalid combine_op 0x03 for composition rule 0x02"},
      {0x03, 0x02, "invalid combine_op 0x02 for composition rule 0x03"},
  };
  for (const WireCase& c : cases) EXPECT_EQ(outcome(CompositionRule::from_wire(c.rule, c.combine_op)), c.expected);
}

// For each assigned rule byte, the one or two combine_op bytes that it accepts.
struct Assigned {
  std::uint8_t rule;
  CompositionRule::Kind kind;
  std::optional<CombineOp> ops[3];  // indexed by combine_op byte 0x00-0x02
};

TEST(CompositionRuleFromWire, AssignedRulesOverEveryCombineOp) {
  const Assigned table[] = {
      {0x01, CompositionRule::Kind::Partition, {CombineOp::Replace, std::nullopt, std::nullopt}},
      {0x02, CompositionRule::Kind::Overlay, {std::nullopt, CombineOp::Replace, CombineOp::Add}},
      {0x03, CompositionRule::Kind::Group, {CombineOp::Replace, std::nullopt, std::nullopt}},
  };
  for (const Assigned& a : table) {
    // The counter is wider than a byte; a std::uint8_t would wrap from 0xFF to 0 and the loop
    // would not end.
    for (unsigned op = 0; op <= 0xFF; ++op) {
      const auto result = CompositionRule::from_wire(a.rule, static_cast<std::uint8_t>(op));
      // The bound is tested first, since ops has three entries and op runs up to 0xFF.
      const bool accepted = op < 3 && a.ops[op].has_value();
      ASSERT_EQ(result.has_value(), accepted) << int(a.rule) << " " << op;
      if (!accepted) {
        EXPECT_EQ(result.error(), Error::invalid_combine_op(a.rule, static_cast<std::uint8_t>(op)));
        continue;
      }
      EXPECT_EQ(result->kind(), a.kind);
      EXPECT_EQ(result->rule_byte(), a.rule);
      EXPECT_EQ(result->combine_op_byte(), op);
      if (a.kind == CompositionRule::Kind::Overlay) {
        EXPECT_EQ(result->combine_op(), a.ops[op]);
      } else {
        // For partition and group, the Replace in the table only marks byte 0x00 as accepted. The
        // parsed rule reports no combine_op, yet combine_op_byte() still gives 0x00.
        EXPECT_EQ(result->combine_op(), std::nullopt);
      }
    }
  }
}

TEST(CompositionRule, BuiltValuesMatchTheirWireForm) {
  EXPECT_EQ(CompositionRule::from_wire(0x01, 0x00), CompositionRule::partition());
  EXPECT_EQ(CompositionRule::from_wire(0x02, 0x01), CompositionRule::overlay(CombineOp::Replace));
  EXPECT_EQ(CompositionRule::from_wire(0x02, 0x02), CompositionRule::overlay(CombineOp::Add));
  EXPECT_EQ(CompositionRule::from_wire(0x03, 0x00), CompositionRule::group());
  // Both have combine_op byte 0x00, so the rule itself must take part in the comparison.
  EXPECT_NE(CompositionRule::partition(), CompositionRule::group());
}

}  // namespace
}  // namespace velmir::core
