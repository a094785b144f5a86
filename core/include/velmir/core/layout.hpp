#pragma once
// How a tensor's elements are arranged in its buffers: one variant per named
// layout plus the private and unknown ones carried opaquely. Equality is
// structural; copying copies every level of a tiled chain.

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "velmir/core/block_paged_layout.hpp"
#include "velmir/core/composite_layout.hpp"
#include "velmir/core/dense_layout.hpp"
#include "velmir/core/error.hpp"
#include "velmir/core/hilbert_layout.hpp"
#include "velmir/core/layout_tag.hpp"
#include "velmir/core/morton_layout.hpp"
#include "velmir/core/private_extension_layout.hpp"
#include "velmir/core/shape.hpp"
#include "velmir/core/sparse_layout.hpp"
#include "velmir/core/tiled_layout.hpp"
#include "velmir/core/unknown_layout.hpp"

namespace velmir::core {
namespace detail {
template <class T, class V>
inline constexpr bool is_alternative_of = false;
template <class T, class... Ts>
inline constexpr bool is_alternative_of<T, std::variant<Ts...>> = (std::is_same_v<T, Ts> || ...);
}  // namespace detail

class LayoutDescriptor {
 public:
  using RowMajor = RowMajorLayout;
  using ColMajor = ColMajorLayout;
  using Strided = StridedLayout;
  using Tiled = TiledLayout;
  using Morton = MortonLayout;
  using Coo = CooLayout;
  using Csr = CsrLayout;
  using Csc = CscLayout;
  using Csf = CsfLayout;
  using BlockPaged = BlockPagedLayout;
  using Composite = CompositeLayout;
  using Hilbert = HilbertLayout;
  using PrivateExtension = PrivateExtensionLayout;
  using Unknown = UnknownLayout;

  // Alternatives in LayoutKind order.
  using Variant = std::variant<RowMajor, ColMajor, Strided, Tiled, Morton, Coo, Csr, Csc, Csf, BlockPaged, Composite,
                               Hilbert, PrivateExtension, Unknown>;
  static_assert(std::variant_size_v<Variant> == kLayoutKindCount);

  // From any one of the payload types, implicitly: `LayoutDescriptor d = CsrLayout{4};`.
  template <class T>
    requires detail::is_alternative_of<std::remove_cvref_t<T>, Variant>
  LayoutDescriptor(T&& payload) : value_(std::forward<T>(payload)) {}  // NOLINT: implicit by design

  LayoutKind kind() const { return static_cast<LayoutKind>(value_.index()); }
  // The table's tag; a private or unknown layout gives its own.
  std::uint8_t tag() const;
  // "row_major", ..., "extension" for private and unknown layouts.
  std::string_view name() const { return layout_kind_name(kind()); }

  const Variant& value() const { return value_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }
  template <class T>
  bool holds() const {
    return std::holds_alternative<T>(value_);
  }

  // Whether the layout can describe a tensor of this shape (kDynamic marks an
  // unknown dimension). One pass per check; allocates only an error's text.
  Result<void> validate_against_shape(std::span<const std::uint64_t> shape) const;

  friend bool operator==(const LayoutDescriptor&, const LayoutDescriptor&) = default;

 private:
  Variant value_;
};

}  // namespace velmir::core
