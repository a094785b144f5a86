/*
 * Feeds hand-built byte streams to StreamReader and compares the items, or the exact text of the
 * failure, with what the bytes call for. Most tests read from memory through reader_over; those
 * that care how far the reader went use a MeteredSource or a shared file offset. The cases cover
 * framing and limits, the order of the per-buffer checks, streams cut at any byte, the rules among
 * composite members, and nesting depth.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "stream_fixtures.hpp"
#include "velmir/io/os_file.hpp"

namespace velmir::io {
namespace {

using namespace stream_fixtures;
using testing_support::TempPath;

// Ten bytes: four letters, the bytes 1 and 0, then the length in little-endian order, so 20000000
// (0x01312D00) ends the prefix as 00 2D 31 01. The length is written as given, which lets tests
// declare sizes that no descriptor backs.
std::vector<std::uint8_t> frame_prefix(std::uint32_t length) {
  std::vector<std::uint8_t> out{'V', 'L', 'M', 'R', 1, 0};
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  return out;
}

// "T" per tensor, "C<n>" per composite of n members, then "end" or the failure.
std::string trace(StreamReader& reader) {
  std::string out;
  for (;;) {
    auto item = reader.next_item();
    // next_item has three outcomes: a failure, success without an item at a clean end, and an
    // item. The first two end the loop, so the text keeps what was read before them.
    if (!item) return out + item.error().display();
    if (!*item) return out + "end";
    // The number counts direct members, so a chain of 64 nested heads still shows as "C1,".
    const auto* composite = (*item)->get_if<StreamComposite>();
    out += composite ? "C" + std::to_string(composite->members.size()) + "," : "T,";
  }
}

TEST(StreamReader, AnEmptySourceEndsAtOnceAndAgain) {
  StreamReader reader = reader_over({});
  EXPECT_EQ(trace(reader), "end");
  // Reaching the end must not change the reader's answer, so asking again gives the same result
  // and no failure.
  EXPECT_EQ(trace(reader), "end");
}

TEST(StreamReader, ReadsATensorExactlyToItsEndAndNoFurther) {
  // Empty buffers stand first and between the filled ones, so a reader that skips or merges them
  // returns a different list.
  const OwnedTensor tensor = owned_tensor({{0}, {70}, {0}, {129}});
  const auto frame = tensor_frame(tensor);
  std::size_t delivered = 0;
  // The extra byte after the frame is bait: reading ahead by even one byte would raise the count
  // above the frame size. Reads of at most 7 bytes also force the 10-byte prefix to be put
  // together from several reads.
  StreamReader reader(std::make_unique<MeteredSource>(concat({frame, {0xEE}}), 7, &delivered), {});
  auto item = reader.next_item();
  ASSERT_TRUE(item.has_value()) << item.error().display();
  ASSERT_TRUE(item->has_value());
  const auto* read = (*item)->get_if<StreamTensor>();
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->descriptor, tensor.descriptor);
  EXPECT_EQ(buffer_bytes(*read), tensor.bytes);
  EXPECT_EQ(delivered, frame.size());
}

TEST(StreamReader, FollowsAFileDescriptorItemByItem) {
  const OwnedTensor a = owned_tensor({{100}}, 1), b = owned_tensor({{3}, {5}}, 2);
  const auto first = tensor_frame(a), second = tensor_frame(b);
  const TempPath path("items.bin");
  {
    auto file = OsFile::create(path.str()).value();
    ASSERT_TRUE(file->write_all(concat({first, second})).has_value());
  }
  auto file = OsFile::open(path.str()).value();
  // A duplicated descriptor shares its file offset with the original, so lseek on the test's own
  // descriptor shows how far the reader has read.
  StreamReader reader(OsFile::duplicate(file->descriptor()).value(), {});
  const auto position = [&] { return ::lseek(file->descriptor(), 0, SEEK_CUR); };
  ASSERT_TRUE(reader.next_item().value().has_value());
  // Stopping exactly at the end of the first item leaves the rest of the file to whoever holds the
  // descriptor next.
  EXPECT_EQ(position(), static_cast<off_t>(first.size()));
  auto item = reader.next_item().value();
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(buffer_bytes(*item->get_if<StreamTensor>()), b.bytes);
  EXPECT_EQ(position(), static_cast<off_t>(first.size() + second.size()));
  EXPECT_FALSE(reader.next_item().value().has_value());
}

struct FramingCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  StreamReaderLimits limits;
  const char* expected;
};

TEST(StreamReaderFraming, RefusesEachBadFrame) {
  StreamReaderLimits small_descriptors;
  // A length of 8 is then both below the minimum of 10 and above this limit, and the expected text
  // shows that the minimum is checked first.
  small_descriptors.max_descriptor_bytes = 4;
  StreamReaderLimits unlimited;
  // Lifts the limit so that a declared length near 4 GiB passes it and the missing bytes decide
  // the outcome.
  unlimited.max_descriptor_bytes = UINT64_MAX;
  const auto frame = tensor_frame(owned_tensor({{8}}));
  // Declares a buffer of 2^40 bytes and backs it with three. The expected failure is the end of
  // the stream, so the reader must not depend on obtaining the declared amount of memory first.
  const auto huge_buffer = concat({encoded(tensor_descriptor({{std::uint64_t{1} << 40}})), {1, 2, 3}});
  const FramingCase cases[] = {
      {"five bytes of a prefix", {frame.begin(), frame.begin() + 5}, {}, "unexpected end of stream"},
      {"a prefix cut at nine bytes", {frame.begin(), frame.begin() + 9}, {}, "unexpected end of stream"},
      {"length below the minimum", frame_prefix(8), {}, "invalid frame header: descriptor_length 8 is below minimum 10"},
      {"length below the minimum and the limit", frame_prefix(8), small_descriptors,
       "invalid frame header: descriptor_length 8 is below minimum 10"},
      {"length one below the minimum", frame_prefix(9), {},
       "invalid frame header: descriptor_length 9 is below minimum 10"},
      // The frame takes it; the descriptor's own minimum then refuses it.
      {"length at the minimum", frame_prefix(10), {},
       "format error: descriptor_length 10 is below the minimum of 20 bytes"},
      {"length above the limit", frame_prefix(20000000), {},
       "frame too large: descriptor = 20000000, limit = 16777216"},
      {"a descriptor too short", concat({frame_prefix(12), {0, 0}}), {},
       "format error: descriptor_length 12 is below the minimum of 20 bytes"},
      {"a descriptor cut short", {frame.begin(), frame.begin() + 30}, {}, "unexpected end of stream"},
      {"a declared descriptor far beyond the source", concat({frame_prefix(0xFFFFFFF0), {0, 0, 0}}), unlimited,
       "unexpected end of stream"},
      {"a declared buffer far beyond the source", huge_buffer, {}, "unexpected end of stream"},
      {"a buffer cut short", {frame.begin(), frame.end() - 1}, {}, "unexpected end of stream"},
  };
  for (const auto& c : cases) {
    StreamReader reader = reader_over(c.bytes, c.limits);
    EXPECT_EQ(outcome(reader.next_item()), c.expected) << c.name;
  }
}

struct BufferCheckCase {
  std::vector<BufferSpec> buffers;
  bool cross_machine;
  std::uint64_t max_buffer_bytes;
  const char* expected;
  std::size_t buffers_read;  // how many buffers were consumed before the failure
};

// Buffer 1 of the second case breaks both rules, with 101 bytes over a limit of 100 and an Event
// mode across machines. The sync mode must be the one reported, and only after buffer 0 has been
// read. Without the cross-machine setting the same table fails on size, and with a high enough
// limit it passes.
TEST(StreamReaderFraming, ChecksEachBufferAfterTheOnesBeforeItSyncModeFirst) {
  const DeviceTag cuda = DeviceTag::named(DeviceTag::Kind::Cuda);
  const char* const too_large = "frame too large: buffer = 101, limit = 100";
  const char* const sync_1 =
      "buffer[1] sync_mode 0x01 is invalid for cross-machine transport (must be 0x00 ProducerSynced)";
  const BufferCheckCase cases[] = {
      {{{10}, {101}}, false, 100, too_large, 1},
      {{{10, SyncMode::ProducerSynced, cuda}, {101, SyncMode::Event, cuda}}, true, 100, sync_1, 1},
      {{{10, SyncMode::ProducerSynced, cuda}, {101, SyncMode::Event, cuda}}, false, 100, too_large, 1},
      {{{10, SyncMode::ProducerSynced, cuda}, {101, SyncMode::Event, cuda}}, false, UINT64_MAX, "ok", 2},
      {{{101, SyncMode::ConsumerStream, cuda}}, true, 100,
       "buffer[0] sync_mode 0x02 is invalid for cross-machine transport (must be 0x00 ProducerSynced)", 0},
      {{{100}, {0}}, true, 100, "ok", 2},
  };
  for (const auto& c : cases) {
    OwnedTensor tensor{tensor_descriptor(c.buffers), {}};
    for (const auto& spec : c.buffers) tensor.bytes.push_back(testing_support::pattern(spec.size));
    const auto descriptor_size = encoded(tensor.descriptor).size();
    std::size_t delivered = 0;
    StreamReaderLimits limits;
    limits.cross_machine = c.cross_machine;
    limits.max_buffer_bytes = c.max_buffer_bytes;
    StreamReader reader(std::make_unique<MeteredSource>(tensor_frame(tensor), 64, &delivered), limits);
    EXPECT_EQ(outcome(reader.next_item()), c.expected);
    // A refused buffer must not be consumed at all. With sizes 10 and 101 and a limit of 100, the
    // source hands out the descriptor and 10 bytes, then nothing more.
    std::size_t expected_delivered = descriptor_size;
    for (std::size_t i = 0; i < c.buffers_read; ++i) expected_delivered += c.buffers[i].size;
    EXPECT_EQ(delivered, expected_delivered) << c.expected;
  }
}

TEST(StreamReaderTruncation, EveryCutOfATwoItemStream) {
  // A tensor, then a group of two tensors; empty buffers among them.
  const OwnedTensor a = owned_tensor({{0}, {7}}, 1), b = owned_tensor({{5}}, 2), c = owned_tensor({{3}, {0}}, 3);
  const auto first = tensor_frame(a), head = encoded(group_head(2)), member_b = tensor_frame(b),
             member_c = tensor_frame(c);
  const auto stream = concat({first, head, member_b, member_c});
  // These are the offsets where one frame ends and the next begins; a cut there and a cut inside a
  // frame must give different failures.
  const std::size_t end_a = first.size(), end_head = end_a + head.size(), end_b = end_head + member_b.size();
  const std::string eof = "unexpected end of stream";
  // Cuts run from the empty stream up to and including the full length, which gives the one
  // complete reading.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    std::string expected;
    // The order matters: exact boundaries are picked out first, and what is left lies inside the
    // head or a member. Cut right after the head, the group is torn after 0 members; one byte
    // later, the first member's own prefix is incomplete and plain end of stream is expected.
    if (cut == 0) expected = "end";
    else if (cut < end_a) expected = eof;
    else if (cut == end_a) expected = "T,end";
    else if (cut == end_head) expected = "T,torn composite: head declares 2 member(s), stream ended after 0";
    else if (cut == end_b) expected = "T,torn composite: head declares 2 member(s), stream ended after 1";
    else if (cut == stream.size()) expected = "T,C2,end";
    else expected = "T," + eof;
    StreamReader reader = reader_over({stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)});
    EXPECT_EQ(trace(reader), expected) << "cut at " << cut;
  }

  // The trace shows the shape alone, so the uncut stream is read once more to compare the head, a
  // member's descriptor and the bytes.
  StreamReader reader = reader_over(stream);
  ASSERT_TRUE(reader.next_item().value().has_value());
  auto item = reader.next_item().value();
  ASSERT_TRUE(item.has_value());
  const auto& composite = *item->get_if<StreamComposite>();
  EXPECT_EQ(composite.head, group_head(2));
  ASSERT_EQ(composite.members.size(), 2u);
  EXPECT_EQ(composite.members[0].descriptor(), b.descriptor);
  EXPECT_EQ(buffer_bytes(*composite.members[1].get_if<StreamTensor>()), c.bytes);
}

TEST(StreamReaderTruncation, ACleanEndInsideAMemberListIsATornComposite) {
  const auto member = tensor_frame(owned_tensor({{4}}));
  // The source ends exactly between two frames. At the top level that would be a clean end, but
  // here the head still waits for a third member.
  StreamReader reader = reader_over(concat({encoded(group_head(3)), member, member}));
  EXPECT_EQ(outcome(reader.next_item()), "torn composite: head declares 3 member(s), stream ended after 2");
}

TEST(StreamReaderComposites, RefusesMembersThatBreakTheRule) {
  const auto head = encoded(composite_head(core::CompositionRule::partition(), 2, {4, 4}));
  // Supplies bytes for buffer 0 alone, so it suits descriptors with exactly one buffer.
  const auto member = [](const core::TensorDescriptor& d) {
    return tensor_frame(OwnedTensor{d, {testing_support::pattern(d.buffers()[0].byte_size())}});
  };
  // One of the two declared members follows. Getting the shard error and not a torn composite
  // shows that a member is checked before the next one is asked for.
  StreamReader missing_shard = reader_over(concat({head, member(tensor_descriptor({{16}}))}));
  EXPECT_EQ(outcome(missing_shard.next_item()),
            "format error: composite member 0 is missing a shard section (partition/overlay members MUST carry "
            "HAS_SHARD)");
  // Rows 0 to 1 and rows 1 to 2 share row 1. In the next case the second block starts at row 2,
  // and the two fill the four rows exactly.
  StreamReader overlap = reader_over(concat({head, member(partition_member(0, 2)), member(partition_member(1, 2))}));
  EXPECT_EQ(outcome(overlap.next_item()), "format error: partition composite: member 0 and member 1 boxes overlap");
  StreamReader exact = reader_over(concat({head, member(partition_member(0, 2)), member(partition_member(2, 2))}));
  EXPECT_EQ(trace(exact), "C2,end");
}

struct DepthCase {
  std::size_t limit;
  std::size_t nesting;
  const char* expected;
};

TEST(StreamReaderComposites, RefusesAHeadAtTheDepthLimit) {
  // The limit is the number of nested heads allowed: 0 still admits plain tensors, and with 64 it
  // is the 65th head that fails.
  const DepthCase cases[] = {
      {0, 0, "T,end"},
      {0, 1, "composite nesting too deep: exceeded limit of 0"},
      {1, 1, "C1,end"},
      {64, 64, "C1,end"},
      {64, 65, "composite nesting too deep: exceeded limit of 64"},
  };
  const OwnedTensor leaf = owned_tensor({{4}});
  for (const auto& c : cases) {
    StreamReaderLimits limits;
    limits.max_composite_depth = c.limit;
    StreamReader reader = reader_over(nested_stream(c.nesting, leaf), limits);
    EXPECT_EQ(trace(reader), c.expected) << c.limit << " " << c.nesting;
  }
}

TEST(StreamReaderComposites, AnyDepthTheCallerAllowsIsReadAndFreedWithoutRecursion) {
  // Deep enough that a call per level, in reading or in destroying the item, could be expected to
  // exhaust an ordinary stack.
  constexpr std::size_t kDepth = 100000;
  const OwnedTensor leaf = owned_tensor({{4}});
  StreamReaderLimits limits;
  limits.max_composite_depth = SIZE_MAX;
  StreamReader reader = reader_over(nested_stream(kDepth, leaf), limits);
  auto item = reader.next_item();
  ASSERT_TRUE(item.has_value()) << item.error().display();
  std::size_t depth = 0;
  // The first * takes the optional out of the result and the second takes the item out of the
  // optional.
  const StreamItem* at = &**item;
  // The walk is a loop for the same reason: the test itself must not recurse through the levels.
  while (const auto* composite = at->get_if<StreamComposite>()) {
    ASSERT_EQ(composite->members.size(), 1u);
    at = &composite->members[0];
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  EXPECT_EQ(buffer_bytes(*at->get_if<StreamTensor>()), leaf.bytes);

  auto heads_only = nested_stream(kDepth, leaf);
  // Cutting off the leaf leaves 100000 open heads without a finished member, so the failure path
  // has to release the half-built chain without recursion too.
  heads_only.resize(heads_only.size() - tensor_frame(leaf).size());
  StreamReader torn = reader_over(std::move(heads_only), limits);
  EXPECT_EQ(outcome(torn.next_item()), "torn composite: head declares 1 member(s), stream ended after 0");
}

}  // namespace
}  // namespace velmir::io
