/*
 * Maps the enumerations behind the layout options to the strings Python callers use, and back.
 * Both directions scan the same table, so a string accepted as input is also the one shown for its
 * value.
 */
#pragma once
// Option strings of the layout classes, one table per enumeration, matched exactly.

#include <optional>
#include <span>
#include <string_view>

#include "velmir/core/block_paged_layout.hpp"
#include "velmir/core/composition_rule.hpp"

namespace velmir::py {

template <class E>
struct OptionName {
  E value;
  std::string_view name;
};

inline constexpr OptionName<core::KvRole> kKvRoleNames[] = {
    {core::KvRole::Key, "key"}, {core::KvRole::Value, "value"}, {core::KvRole::Fused, "fused"}};

inline constexpr OptionName<core::BlockTableIndexType> kIndexTypeNames[] = {
    {core::BlockTableIndexType::Uint32, "uint32"}, {core::BlockTableIndexType::Uint64, "uint64"}};

inline constexpr OptionName<core::CompositionRule::Kind> kCompositionRuleNames[] = {
    {core::CompositionRule::Kind::Partition, "partition"},
    {core::CompositionRule::Kind::Overlay, "overlay"},
    {core::CompositionRule::Kind::Group, "group"}};

inline constexpr OptionName<core::CombineOp> kCombineOpNames[] = {
    {core::CombineOp::Replace, "replace"}, {core::CombineOp::Add, "add"}};

// The comparison is case-sensitive: "key" gives KvRole::Key, "Key" gives nullopt. E is not deduced
// from a plain array, so pass a span or name E explicitly.
template <class E>
constexpr std::optional<E> option_value(std::span<const OptionName<E>> table, std::string_view name) {
  for (const auto& option : table) {
    if (option.name == name) return option.value;
  }
  return std::nullopt;
}

template <class E>
constexpr std::string_view option_name(std::span<const OptionName<E>> table, E value) {
  for (const auto& option : table) {
    if (option.value == value) return option.name;
  }
  // Reached when an enumerator has no row in the table.
  return {};
}

}  // namespace velmir::py
