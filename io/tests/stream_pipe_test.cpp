#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "stream_fixtures.hpp"
#include "velmir/io/os_file.hpp"

namespace velmir::io {
namespace {

using namespace stream_fixtures;

// The writer sends an item only once the reader holds the one before, so a
// writer that held bytes back or a reader that waited for more than one item
// would stall; a stall ends the writer after a timeout and fails the test.
TEST(StreamPipe, TheReaderTakesEachItemAsTheWriterWritesIt) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  auto read_end = OsFile::adopt(fds[0]);
  auto write_end = OsFile::adopt(fds[1]);

  // A buffer larger than the pipe holds, so writer and reader also overlap within an item.
  const std::vector<OwnedTensor> tensors = {owned_tensor({{16}}, 1), owned_tensor({{1 << 20}, {0}}, 2),
                                            owned_tensor({{0}}, 3)};
  const core::TensorDescriptor head = group_head(2);
  constexpr std::size_t kItems = 4;  // the three tensors, then a composite of the first two
  std::vector<std::promise<void>> taken(kItems);
  std::string writer_failure;

  std::thread writer_thread([&] {
    StreamWriter writer(std::move(write_end), false);
    for (std::size_t k = 0; k < kItems && writer_failure.empty(); ++k) {
      Result<void> written;
      if (k < tensors.size()) {
        written = writer.write_tensor(tensors[k].descriptor, tensors[k].views());
      } else {
        std::vector<CompositeNode> members;
        members.push_back(tensors[0].node());
        members.push_back(tensors[1].node());
        written = writer.write_composite(head, members);
      }
      if (!written) writer_failure = written.error().display();
      else if (taken[k].get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        writer_failure = "the reader did not receive item " + std::to_string(k);
    }
    auto sink = std::move(writer).finish();  // dropping the sink closes the write end
    if (!sink && writer_failure.empty()) writer_failure = sink.error().display();
  });

  StreamReader reader(std::move(read_end), {});
  std::size_t k = 0;
  for (; k < kItems; ++k) {
    auto item = reader.next_item();
    if (!item || !*item) {
      ADD_FAILURE() << "item " << k << ": " << (item ? "end of stream" : item.error().display());
      break;
    }
    if (k < tensors.size()) {
      EXPECT_EQ(buffer_bytes(*(*item)->get_if<StreamTensor>()), tensors[k].bytes);
    } else {
      const auto& composite = *(*item)->get_if<StreamComposite>();
      EXPECT_EQ(composite.members.size(), 2u);
      if (composite.members.size() == 2) {
        EXPECT_EQ(buffer_bytes(*composite.members[1].get_if<StreamTensor>()), tensors[1].bytes);
      }
    }
    taken[k].set_value();
  }
  const auto end = k == kItems ? reader.next_item() : Result<std::optional<StreamItem>>();
  for (; k < kItems; ++k) taken[k].set_value();  // lets a stalled writer finish
  writer_thread.join();
  EXPECT_EQ(writer_failure, "");
  ASSERT_TRUE(end.has_value()) << end.error().display();
  EXPECT_FALSE(end->has_value());
}

}  // namespace
}  // namespace velmir::io
