#pragma once
// The hash of names and keys that files and callers choose, under a key drawn
// once per process: no one can pick names whose hashes crowd one part of a
// table and turn every insertion into a long scan.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmir::io::detail {

std::uint64_t name_hash(std::string_view name);

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return static_cast<std::size_t>(name_hash(name)); }
};

}  // namespace velmir::io::detail
