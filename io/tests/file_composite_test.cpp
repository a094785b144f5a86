/*
 * Writes composites to an in-memory file, reads them back and compares the two trees, then checks
 * what the writer and the reader refuse. A composite is stored as a head record followed by its
 * members depth first, and the reader rebuilds it from the records that come after the head.
 * Several tests use this: they write heads and tensors one by one with write_tensor, which does
 * not check the composite as a whole, to make files that write_composite would refuse.
 */
#include <gtest/gtest.h>

#include "file_io_support.hpp"
#include "file_samples.hpp"

namespace velmir::io {
namespace {

using namespace testing_support;
using core::CombineOp;
using core::CompositeMemberDescriptor;
using core::MemberRole;

// Rows of the 4x4 tensors take 16 bytes, so 32 bytes fill two rows and 64 fill all four. Namespace
// scope keeps the bytes alive for as long as a case built from them is in use.
const std::vector<std::uint8_t> kRows0 = pattern(32, 1), kRows2 = pattern(32, 2), kFull = pattern(64, 3);

const std::string& name_of(const FileItem& item) {
  if (const auto* t = std::get_if<FileTensor>(&item.item)) return t->name;
  return std::get<FileComposite>(item.item).name;
}

struct CompositeCase {
  std::string_view what;
  TensorDescriptor head;
  std::vector<FileCompositeNode> members;
};

// The count given to a head covers its direct members only: the group declares 3 for g0, inner and
// g2, and inner's own two are counted by inner. Placing inner between two tensors makes the reader
// return to the outer level after i1 to pick up g2. The last case is used by position in another
// test, so the order matters.
std::vector<CompositeCase> composite_cases() {
  return {
      {"partition",
       head(CompositionRule::partition(), 2),
       {tensor_node("p0", rows_of_4x4(0, 2), {kRows0}), tensor_node("p1", rows_of_4x4(2, 2), {kRows2})}},
      {"overlay",
       head(CompositionRule::overlay(CombineOp::Add), 2),
       {tensor_node("base", rows_of_4x4(0, 4, CompositeMemberDescriptor{MemberRole::Base}), {kFull}),
        tensor_node("fix", rows_of_4x4(2, 2, CompositeMemberDescriptor{MemberRole::Correction}), {kRows2})}},
      {"group",
       head(CompositionRule::group(), 3),
       {tensor_node("g0", dense({3}, {12}), {ByteView(kFull).first(12)}),
        composite_node("inner", head(CompositionRule::partition(), 2),
                       {tensor_node("i0", rows_of_4x4(0, 2), {kRows0}), tensor_node("i1", rows_of_4x4(2, 2), {kRows2})}),
        tensor_node("g2", dense({8}, {32}), {kRows2})}},
  };
}

// Compares a read item with the node it was written from, buffers included.
void expect_same(const FileItem& item, const FileCompositeNode& node) {
  // The written node decides which kind to expect. If the item holds the other kind, get_if gives
  // null and the ASSERT leaves before it is dereferenced. That leaves only the current call, so a
  // caller further up goes on with the next member.
  if (const auto* t = std::get_if<FileCompositeNode::Tensor>(&node.node)) {
    const auto* read = std::get_if<FileTensor>(&item.item);
    ASSERT_NE(read, nullptr) << t->name;
    EXPECT_EQ(read->name, t->name);
    EXPECT_EQ(read->descriptor, t->descriptor);
    ASSERT_EQ(read->buffers.size(), t->buffers.size());
    for (std::size_t i = 0; i < t->buffers.size(); ++i) EXPECT_TRUE(std::ranges::equal(read->buffers[i].bytes(), t->buffers[i]));
    return;
  }
  const auto& c = std::get<FileCompositeNode::Composite>(node.node);
  const auto* read = std::get_if<FileComposite>(&item.item);
  ASSERT_NE(read, nullptr) << c.name;
  EXPECT_EQ(read->name, c.name);
  EXPECT_EQ(read->descriptor, c.head);
  ASSERT_EQ(read->members.size(), c.members.size());
  // Recursion is fine here because the trees passed in are at most two heads deep.
  for (std::size_t i = 0; i < c.members.size(); ++i) expect_same(read->members[i], c.members[i]);
}

TEST(FileComposite, WrittenAndReadBack) {
  for (const bool sorted : {false, true}) {  // the index order plays no part
    for (const auto& c : composite_cases()) {
      const auto f = write_file(
          [&](FileWriter& w) {
            // The neighbours' names sort the opposite way to the order they are written in, and
            // the group's members are out of name order too: written as g0, inner, i0, i1, g2,
            // they would sort as g0, g2, i0, i1, inner. A reader that followed sorted names would
            // therefore build the wrong tree.
            const auto extra = pattern(16);
            const ByteView buffers[] = {extra};
            ASSERT_TRUE(w.write_tensor("zz_before", dense({4}, {16}), buffers).has_value());
            ASSERT_TRUE(w.write_composite("c", c.head, c.members).has_value()) << c.what;
            ASSERT_TRUE(w.write_tensor("a_after", dense({4}, {16}), buffers).has_value());
          },
          {}, {4096, sorted});
      auto reader = open_bytes(f).value();
      const auto composite = reader.read_composite("c");
      ASSERT_TRUE(composite.has_value()) << c.what << ": " << composite.error();
      expect_same(FileItem{*composite}, composite_node("c", c.head, c.members));
    }
  }
}

TEST(FileComposite, AMemberCompositeReadsOnItsOwn) {
  // Kept in a named variable because group refers into it; indexing the returned temporary
  // directly would leave that reference dangling.
  const auto cases = composite_cases();
  const auto& group = cases[2];
  const auto f = write_file([&](FileWriter& w) { ASSERT_TRUE(w.write_composite("c", group.head, group.members).has_value()); });
  auto reader = open_bytes(f).value();
  // A head comes right before its members, and inner's two members come before g2. That is why
  // inner can be read alone: its members are the two records after it.
  EXPECT_EQ(reader.tensor_names(), (std::vector<std::string>{"c", "g0", "inner", "i0", "i1", "g2"}));
  const auto inner = reader.read_composite("inner").value();
  expect_same(FileItem{inner}, group.members[1]);
  EXPECT_EQ(reader.read_composite("g0").error().display(), "tensor \"g0\" is not a composite head");
}

// Group heads nested `levels` deep around one tensor.
FileCompositeNode nested(std::size_t levels, const std::vector<std::uint8_t>& data) {
  FileCompositeNode node = tensor_node("leaf", dense({4}, {16}), {data});
  // The decrement happens in the test, so the body sees levels - 1 down to 1. For 64 it wraps the
  // leaf in h63 first and h1 last, which is 63 heads; the caller's h0 makes the 64th. For 1 it
  // returns the bare leaf.
  for (std::size_t level = levels; level-- > 1;)
    node = composite_node(fmt::format("h{}", level), head(CompositionRule::group(), 1), {std::move(node)});
  return node;
}

// A tree far deeper than the writer accepts is still refused and freed
// without recursion (each level is built by moves, so building is linear).
TEST(FileComposite, AnyDepthIsRefusedAndFreedWithoutRecursion) {
  constexpr std::size_t kLevels = 1000000;
  const auto data = pattern(16);
  const auto group = head(CompositionRule::group(), 1);
  FileCompositeNode node = tensor_node("leaf", dense({4}, {16}), {data});
  for (std::size_t level = 1; level < kLevels; ++level) {
    // The vector is filled with push_back because elements of a braced list can only be copied
    // out, which would copy the whole subtree again at each level.
    std::vector<FileCompositeNode> members;
    members.push_back(std::move(node));
    node = FileCompositeNode{FileCompositeNode::Composite{"", group, std::move(members)}};
  }
  std::vector<FileCompositeNode> members;
  members.push_back(std::move(node));
  auto writer = FileWriter::create(std::make_unique<MemorySink>()).value();
  EXPECT_EQ(writer.write_composite("top", group, members).error().display(),
            "composite nesting too deep: exceeded limit of 64");
  // Frees the whole chain at this point. A destructor that called itself per level would run out
  // of stack here, so getting past this line is the real check.
  members.clear();
  EXPECT_TRUE(members.empty());
}

TEST(FileComposite, SixtyFourNestedHeadsReadBack) {
  const auto data = pattern(16);
  const std::vector<FileCompositeNode> members = {nested(64, data)};
  const auto f = write_file([&](FileWriter& w) {
    const auto written = w.write_composite("h0", head(CompositionRule::group(), 1), members);
    ASSERT_TRUE(written.has_value()) << written.error();
  });
  auto reader = open_bytes(f).value();
  const auto top = reader.read_composite("h0");
  ASSERT_TRUE(top.has_value()) << top.error();
  const FileComposite* level = &*top;
  // Goes from h1 to h63, after which level points at the innermost head and its member is the
  // leaf. The size is asserted first because the next step indexes the vector.
  for (std::size_t depth = 1; depth < 64; ++depth) {
    ASSERT_EQ(level->members.size(), 1u);
    level = &std::get<FileComposite>(level->members[0].item);
    EXPECT_EQ(level->name, fmt::format("h{}", depth));
  }
  EXPECT_EQ(name_of(level->members[0]), "leaf");
}

TEST(FileComposite, SixtyFiveNestedHeadsAreRefused) {
  const auto data = pattern(16);
  // 64 heads from nested plus h0 make 65, one more than the limit.
  const std::vector<FileCompositeNode> members = {nested(65, data)};
  auto writer = FileWriter::create(std::make_unique<MemorySink>()).value();
  const auto refused = writer.write_composite("h0", head(CompositionRule::group(), 1), members);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "composite nesting too deep: exceeded limit of 64");
  // The refused composite must leave the writer where it was, with none of its records written,
  // even those above the limit.
  EXPECT_EQ(writer.position(), 64u);

  // The same records written one by one: the reader refuses them.
  const auto f = write_file([&](FileWriter& w) {
    // Heads h0 to h64 followed by the leaf are the records such a tree would have. Reading from h0
    // meets 65 nested heads and fails, while starting at h1 leaves 64 and succeeds.
    for (std::size_t level = 0; level < 65; ++level)
      ASSERT_TRUE(w.write_tensor(fmt::format("h{}", level), head(CompositionRule::group(), 1), {}).has_value());
    const ByteView buffers[] = {data};
    ASSERT_TRUE(w.write_tensor("leaf", dense({4}, {16}), buffers).has_value());
  });
  auto reader = open_bytes(f).value();
  EXPECT_EQ(reader.read_composite("h0").error().display(), "composite nesting too deep: exceeded limit of 64");
  EXPECT_TRUE(reader.read_composite("h1").has_value());
}

TEST(FileComposite, TornAndBrokenComposites) {
  const auto data = pattern(16);
  const ByteView buffers[] = {data};
  const auto f = write_file([&](FileWriter& w) {
    // A group declaring 3 members with only 2 rows after it.
    ASSERT_TRUE(w.write_tensor("torn", head(CompositionRule::group(), 3), {}).has_value());
    // Plain tensors written after a head count as its members, so torn finds these two and then
    // the file ends before the third.
    ASSERT_TRUE(w.write_tensor("m0", dense({4}, {16}), buffers).has_value());
    ASSERT_TRUE(w.write_tensor("m1", dense({4}, {16}), buffers).has_value());
  });
  auto reader = open_bytes(f).value();
  EXPECT_EQ(reader.read_composite("torn").error().display(),
            "torn composite: head declares 3 member(s), stream ended after 2");

  // A file of its own is needed, since a record added after m1 would be taken as the third member
  // torn is waiting for.
  const auto g = write_file([&](FileWriter& w) {
    // A partition whose only member covers half the head.
    ASSERT_TRUE(w.write_tensor("gap", head(CompositionRule::partition(), 1), {}).has_value());
    // These are rows 0 and 1 of 4. The member count of 1 is met, so the refusal comes from the
    // uncovered rows 2 and 3.
    const ByteView rows[] = {kRows0};
    ASSERT_TRUE(w.write_tensor("half", rows_of_4x4(0, 2), rows).has_value());
  });
  auto gap = open_bytes(g).value();
  const auto refused = gap.read_composite("gap");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Error(core::Error::composite_partition_gap()));
}

TEST(FileComposite, WriterNamesAreUniqueAcrossMembers) {
  auto writer = FileWriter::create(std::make_unique<MemorySink>()).value();
  const auto data = pattern(16);
  const ByteView buffers[] = {data};
  ASSERT_TRUE(writer.write_tensor("m", dense({4}, {16}), buffers).has_value());
  const std::vector<FileCompositeNode> members = {tensor_node("m", dense({4}, {16}), {data})};
  EXPECT_EQ(writer.write_composite("g", head(CompositionRule::group(), 1), members).error().display(),
            "duplicate tensor name: \"m\"");
  // The head's name stays taken although its composite was refused, so trying again on the same
  // writer needs another name.
  EXPECT_EQ(writer.write_tensor("g", dense({4}, {16}), buffers).error().display(), "duplicate tensor name: \"g\"");
}

}  // namespace
}  // namespace velmir::io
