// The public header compiled as C++, and the hand-off records' byte layout,
// which callers in any language build by offset.

#include <cstddef>
#include <type_traits>

#include <gtest/gtest.h>

#include "velmir.h"

namespace {

static_assert(sizeof(VelmirEventHandoff) == 24);
static_assert(alignof(VelmirEventHandoff) == 8);
static_assert(offsetof(VelmirEventHandoff, event) == 0);
static_assert(offsetof(VelmirEventHandoff, device_tag) == 8);
static_assert(offsetof(VelmirEventHandoff, aux_handle) == 16);
static_assert(std::is_standard_layout_v<VelmirEventHandoff>);

static_assert(sizeof(VelmirStreamHandoff) == 16);
static_assert(alignof(VelmirStreamHandoff) == 8);
static_assert(offsetof(VelmirStreamHandoff, stream) == 0);
static_assert(offsetof(VelmirStreamHandoff, device_tag) == 8);
static_assert(std::is_standard_layout_v<VelmirStreamHandoff>);

static_assert(std::is_same_v<decltype(velmir_buffer_from_ptr(nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr)),
                             std::int32_t>);

TEST(CHeaderFromCxx, LinksWithCLinkage) { EXPECT_EQ(velmir_c_abi_version(), 4u); }

}  // namespace
