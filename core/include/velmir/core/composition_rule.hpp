#pragma once
// How the members of a composite make up its head: partition, overlay (with a
// combine operation) or group; on the wire a rule byte and a combine_op byte.

#include <cstdint>
#include <optional>

#include "velmir/core/error.hpp"

namespace velmir::core {

enum class CombineOp : std::uint8_t { Replace, Add };

class CompositionRule {
 public:
  enum class Kind : std::uint8_t { Partition, Overlay, Group };

  static constexpr CompositionRule partition() { return CompositionRule(Kind::Partition, CombineOp::Replace); }
  static constexpr CompositionRule overlay(CombineOp op) { return CompositionRule(Kind::Overlay, op); }
  static constexpr CompositionRule group() { return CompositionRule(Kind::Group, CombineOp::Replace); }

  // Refuses reserved, private and invalid rule bytes, then a combine_op that
  // does not belong to the rule.
  static Result<CompositionRule> from_wire(std::uint8_t rule, std::uint8_t combine_op);

  Kind kind() const { return kind_; }
  // Present for an overlay only.
  std::optional<CombineOp> combine_op() const {
    return kind_ == Kind::Overlay ? std::optional<CombineOp>(op_) : std::nullopt;
  }
  // The two wire bytes: partition 0x01/0x00, overlay 0x02/0x01 (replace) or
  // 0x02/0x02 (add), group 0x03/0x00.
  std::uint8_t rule_byte() const;
  std::uint8_t combine_op_byte() const;

  friend bool operator==(const CompositionRule&, const CompositionRule&) = default;

 private:
  constexpr CompositionRule(Kind kind, CombineOp op) : kind_(kind), op_(op) {}
  Kind kind_;
  CombineOp op_;  // Replace for partition and group, so that equality stays structural
};

}  // namespace velmir::core
