/*
 * Checks StreamWriter from both sides: the bytes that reach the sink are compared with frames
 * assembled by hand, and trace_of reads them back through StreamReader. The refusal cases rest on
 * one rule, that a tensor or a whole tree is checked before its first byte goes out, so a refused
 * call leaves the sink empty and the writer usable. Other tests cover what finish does with the
 * sink, sinks that fail or stop accepting bytes, and very deep nesting.
 */
#include <gtest/gtest.h>

#include "stream_fixtures.hpp"

namespace velmir::io {
namespace {

using namespace stream_fixtures;
using testing_support::TrickleSink;

// A writer into memory, and the handle that shows what it wrote.
struct MemoryWriter {
  // The writer owns a copy of this handle, and both refer to the same storage, so the bytes can be
  // looked at while the writer is still in use. It must stay declared before the writer, whose
  // initialization reads it.
  SharedBuffer memory;
  StreamWriter writer{std::make_unique<SharedBuffer>(memory), false};
  explicit MemoryWriter(bool cross_machine = false) : writer(std::make_unique<SharedBuffer>(memory), cross_machine) {}
  std::vector<std::uint8_t> bytes() const { return contents(memory); }
};

std::string trace_of(std::vector<std::uint8_t> bytes) {
  StreamReaderLimits limits;
  // No depth limit, so a deep tree that was written correctly is not refused while it is read
  // back.
  limits.max_composite_depth = SIZE_MAX;
  StreamReader reader = reader_over(std::move(bytes), limits);
  std::string out;
  for (;;) {
    auto item = reader.next_item();
    if (!item) return out + item.error().display();
    if (!*item) return out + "end";
    // Marks the kind of each top-level item and leaves out member counts, unlike the trace in the
    // reader tests.
    out += (*item)->is_composite() ? "C," : "T,";
  }
}

TEST(StreamWriter, WritesTheSmallestFramesByteForByteThroughShortWrites) {
  const OwnedTensor empty{tensor_descriptor({{0}}, std::nullopt, {}), {{}}};
  const OwnedTensor two{tensor_descriptor({{8}}, std::nullopt, {2}), {{1, 2, 3, 4, 5, 6, 7, 8}}};
  auto sink = std::make_unique<TrickleSink>(5);
  // Ownership moves into the writer and later into the result of finish; the plain pointer stays
  // valid as long as one of them holds the sink.
  TrickleSink* seen = sink.get();
  StreamWriter writer(std::move(sink), false);
  ASSERT_TRUE(writer.write_tensor(empty.descriptor, empty.views()).has_value());
  ASSERT_TRUE(writer.write_tensor(two.descriptor, two.views()).has_value());
  // The length field counts the prefix and the descriptor but not the buffer bytes: 0x2D is 45,
  // and 0x35 is 53, eight more for the single dimension. The buffer entries show the fixture's
  // alignments, 1 for the empty buffer and 0x40 for the other.
  const auto expected = from_hex(
      // rank 0, one empty buffer: 45 bytes
      "56 4C 4D 52 01 00 2D 00 00 00  00 00 00 00  03 01  00 00 00 00"
      "00 00 00 00 00 00 00 00  01"
      "00 00 00 00 00 00 00 00  01 00 00 00  00 00 00 00"
      // shape (2), one 8-byte buffer: 53 bytes, then the buffer
      "56 4C 4D 52 01 00 35 00 00 00  00 00 00 00  03 01  01 00 00 00"
      "02 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  01"
      "08 00 00 00 00 00 00 00  40 00 00 00  00 00 00 00"
      "01 02 03 04 05 06 07 08");
  EXPECT_EQ(seen->bytes_, expected);
  EXPECT_EQ(seen->empty_calls_, 0u);
  auto back = std::move(writer).finish();
  ASSERT_TRUE(back.has_value());
  // The same sink object must come back, and the comparison after it shows that finish added no
  // trailer.
  EXPECT_EQ(back->get(), seen);
  EXPECT_EQ(seen->bytes_, expected);
}

TEST(StreamWriter, FinishWritesNothingAndHandsTheSinkBack) {
  MemoryWriter out;
  const OwnedTensor a = owned_tensor({{4}}, 1), b = owned_tensor({{0}, {5}, {0}}, 2);
  ASSERT_TRUE(out.writer.write_tensor(a.descriptor, a.views()).has_value());
  ASSERT_TRUE(out.writer.write_tensor(b.descriptor, b.views()).has_value());
  const auto expected = concat({tensor_frame(a), tensor_frame(b)});
  // Compared before finish as well as after, so bytes held back until finish would already fail
  // here.
  EXPECT_EQ(out.bytes(), expected);
  ASSERT_TRUE(std::move(out.writer).finish().has_value());
  EXPECT_EQ(out.bytes(), expected);
  EXPECT_EQ(trace_of(out.bytes()), "T,T,end");
}

// Takes any write in full and fails at flush, so the error can come from finish alone. The
// destructor reports through a flag kept outside, because the sink is gone by the time the test
// looks.
class FailingFlushSink final : public ByteSink {
 public:
  explicit FailingFlushSink(bool* released) : released_(released) {}
  ~FailingFlushSink() override { *released_ = true; }
  OsResult<std::size_t> write(ByteView bytes) override { return bytes.size(); }
  OsResult<void> flush() override { return std::unexpected(OsError::from_errno(EIO)); }
  OsResult<void> shutdown() override { return {}; }

 private:
  bool* released_;
};

TEST(StreamWriter, AFailedFinishReleasesTheSink) {
  // Declared before the writer so that it is still alive whenever the sink's destructor writes to
  // it.
  bool released = false;
  StreamWriter writer(std::make_unique<FailingFlushSink>(&released), false);
  const auto result = std::move(writer).finish();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  EXPECT_EQ(result.error().display(), "I/O error: Input/output error (os error 5)");
  // The writer object is still in scope here, so finish itself must have let go of the sink and
  // not left that to the writer's destructor.
  EXPECT_TRUE(released);
}

TEST(StreamWriter, ASinkThatAcceptsNothingIsWriteZero) {
  const OwnedTensor a = owned_tensor({{100}});
  // The sink stops after 20 bytes, in the middle of the 53-byte descriptor. The writer has to turn
  // that into an error and not retry forever.
  auto sink = std::make_unique<TrickleSink>(8, 20);
  TrickleSink* seen = sink.get();
  StreamWriter writer(std::move(sink), false);
  EXPECT_EQ(outcome(writer.write_tensor(a.descriptor, a.views())), "I/O error: write zero");
  EXPECT_EQ(seen->bytes_.size(), 20u);  // what reached the sink stays there
}

struct TensorCheckCase {
  std::vector<BufferSpec> table;
  std::vector<std::size_t> given;
  bool cross_machine;
  const char* expected;
};

TEST(StreamWriter, ChecksTheBuffersInOrderBeforeAnyByte) {
  const DeviceTag cuda = DeviceTag::named(DeviceTag::Kind::Cuda);
  const BufferSpec event{4, SyncMode::Event, cuda};
  const char* const sync_0 =
      "buffer[0] sync_mode 0x01 is invalid for cross-machine transport (must be 0x00 ProducerSynced)";
  // The buffer count is compared first, then buffer by buffer the size and after it the sync mode.
  // Given 4 and 9 bytes for an Event buffer of 4 and a plain one of 8, the sync mode of buffer 0
  // is reported before the size of buffer 1; in the mirrored table the size of buffer 0 comes
  // first.
  const TensorCheckCase cases[] = {
      {{{4}, {8}}, {4}, false, "buffer count mismatch: descriptor declares 2, got 1"},
      {{{4}}, {4, 0}, false, "buffer count mismatch: descriptor declares 1, got 2"},
      {{{4}, {8}}, {4, 7}, false, "buffer[1] size mismatch: declared 8, got 7"},
      {{event}, {3}, true, "buffer[0] size mismatch: declared 4, got 3"},
      {{event}, {4}, true, sync_0},
      {{event, {8}}, {4, 9}, true, sync_0},
      {{{8}, event}, {9, 4}, true, "buffer[0] size mismatch: declared 8, got 9"},
      {{event}, {4}, false, "ok"},
  };
  for (const auto& c : cases) {
    const core::TensorDescriptor descriptor = tensor_descriptor(c.table);
    std::vector<std::vector<std::uint8_t>> bytes;
    for (const std::size_t n : c.given) bytes.push_back(testing_support::pattern(n));
    const std::vector<ByteView> views(bytes.begin(), bytes.end());
    MemoryWriter out(c.cross_machine);
    EXPECT_EQ(outcome(out.writer.write_tensor(descriptor, views)), c.expected);
    // The accepted case does write bytes, so the empty-sink check is limited to refusals.
    if (std::string(c.expected) != "ok") {
      EXPECT_TRUE(out.bytes().empty()) << c.expected;
    }
  }
}

TEST(StreamWriterComposites, WritesHeadAndMembersDepthFirst) {
  const core::TensorDescriptor partition = composite_head(core::CompositionRule::partition(), 2, {4, 4});
  const core::TensorDescriptor group = group_head(2);
  const OwnedTensor top{partition_member(0, 2), {testing_support::pattern(32, 1)}};
  const OwnedTensor bottom{partition_member(2, 2), {testing_support::pattern(32, 2)}};
  const OwnedTensor loose = owned_tensor({{0}, {6}}, 3);
  std::vector<CompositeNode> members;
  members.push_back(CompositeNode::composite(partition, [&] {
    std::vector<CompositeNode> rows;
    rows.push_back(top.node());
    rows.push_back(bottom.node());
    return rows;
  }()));
  members.push_back(loose.node());
  MemoryWriter out;
  ASSERT_TRUE(out.writer.write_composite(group, members).has_value());
  // A head comes directly before its members, and no marker closes a composite: the partition ends
  // because its head declares two members, and the next frame then belongs to the group.
  EXPECT_EQ(out.bytes(), concat({encoded(group), encoded(partition), tensor_frame(top), tensor_frame(bottom),
                                 tensor_frame(loose)}));
  EXPECT_EQ(trace_of(out.bytes()), "C,end");
}

// Each tree is refused with nothing written, and the stream stays usable.
struct RefusedTreeCase {
  const char* name;
  bool cross_machine;
  const char* expected;
};

TEST(StreamWriterComposites, ARefusedTreeLeavesNoTornComposite) {
  const core::TensorDescriptor group = group_head(2), inner = group_head(2), short_group = group_head(3);
  const core::TensorDescriptor partition = composite_head(core::CompositionRule::partition(), 2, {4, 4});
  const OwnedTensor good = owned_tensor({{4}}, 1);
  const OwnedTensor event = owned_tensor({{4, SyncMode::Event, DeviceTag::named(DeviceTag::Kind::Cuda)}}, 2);
  // The node made from this holds just a view, so the bytes live in the test body and not in the
  // lambda that builds the tree.
  const std::vector<std::uint8_t> three(3, 0);
  const OwnedTensor row0{partition_member(0, 2), {testing_support::pattern(32)}};
  const OwnedTensor row1{partition_member(1, 2), {testing_support::pattern(32)}};

  // Except in the overlapping case, the tree is a good tensor followed by a nested group whose
  // second member is the faulty one. Valid parts come first on purpose: a writer that checked as
  // it went would have sent them before meeting the fault.
  const auto tree = [&](const char* name) {
    std::vector<CompositeNode> nested, members;
    const std::string n = name;
    if (n == "short buffer in the last member") {
      members.push_back(good.node());
      nested.push_back(good.node());
      nested.push_back(CompositeNode::tensor(good.descriptor, {ByteView(three)}));
    } else if (n == "missing buffer in a nested member") {
      members.push_back(good.node());
      nested.push_back(good.node());
      nested.push_back(CompositeNode::tensor(good.descriptor, {}));
    } else if (n == "unsynced nested member") {
      members.push_back(good.node());
      nested.push_back(good.node());
      nested.push_back(event.node());
    } else {  // overlapping partition inside a group with a member too few
      // Rows 0 to 1 and rows 1 to 2 both hold row 1. No plain tensor is added beside the
      // partition, so this tree has a single top-level member.
      nested.push_back(row0.node());
      nested.push_back(row1.node());
    }
    const bool partition_inside = n.starts_with("overlapping");
    members.push_back(CompositeNode::composite(partition_inside ? partition : inner, std::move(nested)));
    return members;
  };
  const RefusedTreeCase cases[] = {
      {"short buffer in the last member", false, "buffer[0] size mismatch: declared 4, got 3"},
      {"missing buffer in a nested member", false, "buffer count mismatch: descriptor declares 1, got 0"},
      {"unsynced nested member", true,
       "buffer[0] sync_mode 0x01 is invalid for cross-machine transport (must be 0x00 ProducerSynced)"},
      {"overlapping partition", false, "format error: partition composite: member 0 and member 1 boxes overlap"},
  };
  for (const auto& c : cases) {
    const auto members = tree(c.name);
    const bool overlapping = std::string(c.name).starts_with("overlapping");
    MemoryWriter out(c.cross_machine);
    // The overlapping tree has one top-level member and gets a head for one, so that the count
    // agrees and the inner partition is what gets refused.
    EXPECT_EQ(outcome(out.writer.write_composite(overlapping ? group_head(1) : group, members)), c.expected)
        << c.name;
    EXPECT_TRUE(out.bytes().empty()) << c.name;
    // The same writer is used again: the stream must hold this tensor alone, with no trace of the
    // refused tree.
    ASSERT_TRUE(out.writer.write_tensor(good.descriptor, good.views()).has_value());
    EXPECT_EQ(trace_of(out.bytes()), "T,end") << c.name;
  }

  // The outer composite's rules are checked before those of its members.
  MemoryWriter out;
  const auto members = tree("overlapping partition");
  // Both levels are wrong here, a count of 3 against 1 outside and overlapping rows inside, and
  // the outer count must be the one reported.
  EXPECT_EQ(outcome(out.writer.write_composite(short_group, members)),
            "format error: composite member_count mismatch: head declared 3, but 1 member(s) were supplied");
  // Without the rules the tree is written as it is.
  ASSERT_TRUE(out.writer.write_composite_unchecked(group_head(1), members).has_value());
  // The overlapping rows appear unchanged, one frame after the other, just as the nodes list them.
  EXPECT_EQ(out.bytes(), concat({encoded(group_head(1)), encoded(partition), tensor_frame(row0), tensor_frame(row1)}));
}

TEST(StreamWriterComposites, AnyDepthIsWrittenAndFreedWithoutRecursion) {
  constexpr std::size_t kDepth = 100000;
  const OwnedTensor leaf = owned_tensor({{4}});
  const core::TensorDescriptor head = group_head(1);
  CompositeNode node = leaf.node();
  // Starts at 1 because write_composite adds the outermost head itself: 99999 heads here and one
  // there make the 100000 that nested_stream builds.
  for (std::size_t i = 1; i < kDepth; ++i) {
    std::vector<CompositeNode> members;
    // Moving hands the chain over whole, so a level costs the same however deep the chain already
    // is.
    members.push_back(std::move(node));
    node = CompositeNode::composite(head, std::move(members));
  }
  MemoryWriter out;
  ASSERT_TRUE(out.writer.write_composite(head, std::span(&node, 1)).has_value());
  EXPECT_EQ(out.bytes(), nested_stream(kDepth, leaf));
}

}  // namespace
}  // namespace velmir::io
