/*
 * Checks how byte sources, sinks and descriptor-backed files behave at their edges, mostly by
 * comparing the bytes that come out with those that went in. The trickling helpers move only a few
 * bytes per call, so the exact-read and write-all loops must resume where they stopped. Failures
 * come back as result values, which the tests either assert away before going on or compare with
 * an expected error. The file tests work on temporary paths, and several end the writer's scope
 * before reopening the path to read.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "velmir/io/error.hpp"
#include "velmir/io/memory_transport.hpp"
#include "velmir/io/os_file.hpp"

namespace velmir::io {
namespace {

using testing_support::pattern;
using testing_support::TempPath;
using testing_support::TrickleSink;
using testing_support::TrickleSource;

TEST(ReadExact, LoopsOverShortReadsAndReportsTheEnd) {
  TrickleSource source(pattern(10), 3);
  std::vector<std::uint8_t> out(7);
  ASSERT_TRUE(source.read_exact(out).has_value());
  const auto all = pattern(10);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), all.begin()));
  // Seven of the ten bytes are gone, so three remain: a request for four runs into the end
  // partway, which is an error and not a short success.
  std::vector<std::uint8_t> rest(4);
  EXPECT_EQ(source.read_exact(rest).error(), OsError::unexpected_eof());
  // An empty request needs no data, so it succeeds even at the end.
  EXPECT_TRUE(source.read_exact({}).has_value());
}

TEST(WriteAll, LoopsAndNeverIssuesAnEmptyWrite) {
  TrickleSink sink(3);
  const auto data = pattern(10);
  ASSERT_TRUE(sink.write_all(data).has_value());
  ASSERT_TRUE(sink.write_all({}).has_value());
  EXPECT_EQ(sink.bytes_, data);
  // Ten bytes in threes take four calls, 3 + 3 + 3 + 1; the empty write_all adds none.
  EXPECT_EQ(sink.calls_, 4u);
  EXPECT_EQ(sink.empty_calls_, 0u);
}

TEST(WriteAll, ASinkThatAcceptsNothingIsWriteZero) {
  TrickleSink sink(3, 5);
  // A write that accepts zero bytes makes no progress, so the loop has to stop with an error or it
  // would repeat forever.
  const auto failure = sink.write_all(pattern(10));
  ASSERT_FALSE(failure.has_value());
  EXPECT_EQ(failure.error().display(), "write zero");
  EXPECT_EQ(Error(failure.error()).display(), "I/O error: write zero");
}

// Many pieces, empty ones among them, more than one window and more than one writev.
std::vector<std::vector<std::uint8_t>> many_pieces() {
  std::vector<std::vector<std::uint8_t>> pieces;
  // Every fifth piece is empty, and so are multiples of 37 such as i = 37; the longest has 36
  // bytes. The second argument varies with i, wrapping at 256, so that neighbouring pieces differ
  // and a swap would show.
  for (std::size_t i = 0; i < 700; ++i) pieces.push_back(pattern(i % 5 == 0 ? 0 : i % 37, static_cast<std::uint8_t>(i)));
  return pieces;
}

TEST(WriteAllVectored, KeepsOrderAcrossShortWrites) {
  const auto pieces = many_pieces();
  // The views borrow the bytes of the pieces, which must outlive every write below.
  std::vector<ByteView> views(pieces.begin(), pieces.end());
  std::vector<std::uint8_t> expected;
  for (const auto& p : pieces) expected.insert(expected.end(), p.begin(), p.end());
  // One byte per call splits every longer piece, five stops inside many of them, and 1000 exceeds
  // any single piece.
  for (std::size_t chunk : {1u, 5u, 1000u}) {
    TrickleSink sink(chunk);
    ASSERT_TRUE(sink.write_all_vectored(views).has_value());
    EXPECT_EQ(sink.bytes_, expected) << chunk;
    EXPECT_EQ(sink.empty_calls_, 0u);
  }
  MemorySink memory;
  ASSERT_TRUE(memory.write_all_vectored(views).has_value());
  EXPECT_TRUE(std::ranges::equal(memory.bytes(), expected));
}

TEST(OsFile, WritesVectoredAndReadsBack) {
  TempPath path("file");
  const auto pieces = many_pieces();
  std::vector<ByteView> views(pieces.begin(), pieces.end());
  std::vector<std::uint8_t> expected;
  for (const auto& p : pieces) expected.insert(expected.end(), p.begin(), p.end());
  {
    auto file = OsFile::create(path.str()).value();
    EXPECT_TRUE(fcntl(file->descriptor(), F_GETFD) & FD_CLOEXEC);
    ASSERT_TRUE(file->write_all_vectored(views).has_value());
    // A plain write after the vectored one must continue at the position the latter left, so these
    // three bytes belong at the very end.
    ASSERT_TRUE(file->write_all(pattern(3)).has_value());
    ASSERT_TRUE(file->flush().has_value());
    ASSERT_TRUE(file->shutdown().has_value());
  }
  expected.insert(expected.end(), {pattern(3)[0], pattern(3)[1], pattern(3)[2]});
  auto file = OsFile::open(path.str()).value();
  EXPECT_EQ(file->seek_end().value(), expected.size());
  EXPECT_EQ(file->seek(2).value(), 2u);
  std::vector<std::uint8_t> back(expected.size() - 2);
  ASSERT_TRUE(file->read_exact(back).has_value());
  EXPECT_TRUE(std::equal(back.begin(), back.end(), expected.begin() + 2));
  std::uint8_t one;
  // A plain read at the end succeeds with zero bytes, unlike read_exact, which reports an error
  // there.
  EXPECT_EQ(file->read({&one, 1}).value(), 0u);
}

// The reserved blocks lie past the end: the length is what was written, on a file
// system that reserves (st_blocks grows) and on one that refuses alike.
TEST(OsFile, PreallocatingKeepsTheLengthOfWhatWasWritten) {
  TempPath path("reserved");
  auto file = OsFile::create(path.str()).value();
  file->preallocate(std::uint64_t{1} << 20);
  ASSERT_TRUE(file->write_all(pattern(10)).has_value());
  // The length is taken while the file is still open, so it cannot depend on anything shutdown
  // does.
  struct stat status;
  ASSERT_EQ(fstat(file->descriptor(), &status), 0);
  EXPECT_EQ(status.st_size, 10);
  ASSERT_TRUE(file->shutdown().has_value());
  file->preallocate(4096);  // closed: nothing happens
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  OsFile::adopt(fds[1])->preallocate(4096);  // not a regular file: ignored
}

// The census of the page cache: what was just written is there, what was dropped
// (from outside, or by the file itself as advice) is not, where the kernel can
// count; otherwise every range counts as cached. The bytes still read back.
TEST(OsFile, TellsWhetherARangeIsCached) {
  // Two ways to drop the same range. The lambdas capture nothing, so they convert to plain
  // function pointers, and they return void because ASSERT_EQ requires it; a failed assertion
  // leaves only the lambda, not the test.
  const struct {
    std::string_view what;
    void (*drop)(const OsFile& file);
  } cases[] = {
      {"posix_fadvise", [](const OsFile& file) { ASSERT_EQ(posix_fadvise(file.descriptor(), 0, 0, POSIX_FADV_DONTNEED), 0); }},
      {"drop_cached",
       [](const OsFile& file) {
         file.drop_cached(0, 0);
         file.drop_cached(UINT64_MAX, 1);  // beyond any offset: ignored
         file.drop_cached(0, 1 << 20);
       }},
  };
  for (const auto& c : cases) {
    TempPath path("census");
    {
      auto file = OsFile::create(path.str()).value();
      ASSERT_TRUE(file->write_all(std::vector<std::uint8_t>(1 << 20, 7)).has_value());
      // Dirty pages survive the advice to drop them, so the data has to reach the disk first.
      ASSERT_EQ(fsync(file->descriptor()), 0);
    }
    auto file = OsFile::open(path.str()).value();
    EXPECT_TRUE(file->is_cached(0, 1 << 20)) << c.what;
    c.drop(*file);
    struct CacheStatRange {
      std::uint64_t offset, length;
    } range{0, 1 << 20};
    std::uint64_t counts[5] = {};
    // The kernel's count is taken after the drop and before the read below, which would bring the
    // pages back. A kernel without this call returns -1, and can_count is then false.
    const bool can_count = syscall(451, file->descriptor(), &range, counts, 0) == 0;
    // Dropping is only advice, so the expectation follows the count instead of being a fixed
    // false: a count of 128 doubles to 256 and means cached, 127 gives 254 and does not.
    EXPECT_EQ(file->is_cached(0, 1 << 20), !can_count || counts[0] * 2 >= 256) << c.what;
    EXPECT_TRUE(file->is_cached(0, 0)) << c.what;
    std::vector<std::uint8_t> back(1 << 20);
    ASSERT_TRUE(file->read_exact_at(back, 0).has_value()) << c.what;
    EXPECT_EQ(back, std::vector<std::uint8_t>(1 << 20, 7)) << c.what;
  }
}

TEST(OsFile, OpenFailureCarriesTheOsError) {
  const auto missing = OsFile::open("/nonexistent/velmir/file");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(Error(missing.error()).display(), "I/O error: No such file or directory (os error 2)");
}

// A path with a NUL inside names another file to the system call: the shorter
// one, which create would truncate.
TEST(OsFile, RefusesAPathWithAnEmbeddedNul) {
  TempPath victim("victim");
  { ASSERT_TRUE(OsFile::create(victim.str()).value()->write_all(pattern(8)).has_value()); }
  // The explicit length keeps the NUL, at which a plain C string would end: one NUL and five
  // characters make six.
  const std::string cut = victim.str() + std::string("\0.vlmr", 6);
  for (auto* make : {&OsFile::create, &OsFile::open}) {
    const auto result = make(cut);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), OsError::from_errno(EINVAL));
  }
  // The victim still has its eight bytes; a create that had stopped at the NUL would have emptied
  // it.
  auto file = OsFile::open(victim.str()).value();
  EXPECT_EQ(file->seek_end().value(), 8u);
}

TEST(OsFile, DuplicateSharesThePositionAndSetsCloseOnExec) {
  TempPath path("dup");
  { ASSERT_TRUE(OsFile::create(path.str()).value()->write_all(pattern(8)).has_value()); }
  auto original = OsFile::open(path.str()).value();
  auto copy = OsFile::duplicate(original->descriptor()).value();
  // Descriptors 0 to 2 are the standard streams, and the duplicate has to stay clear of them.
  EXPECT_GE(copy->descriptor(), 3);
  EXPECT_NE(copy->descriptor(), original->descriptor());
  EXPECT_TRUE(fcntl(copy->descriptor(), F_GETFD) & FD_CLOEXEC);
  // Both descriptors share one file offset: moving the copy to 5 makes the original read bytes 5,
  // 6 and 7, the last of the eight.
  ASSERT_TRUE(copy->seek(5).has_value());
  std::uint8_t b[3];
  ASSERT_TRUE(original->read_exact(b).has_value());
  EXPECT_EQ(b[0], pattern(8)[5]);
  EXPECT_FALSE(OsFile::duplicate(-1).has_value());
}

TEST(OsFile, ShutdownReportsAFailedClose) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  auto file = OsFile::adopt(fds[0]);
  close(fds[0]);  // the descriptor is gone behind the file's back
  // Nothing may open a descriptor between the close above and this call, since the number could be
  // reused and shutdown would then close the newcomer successfully.
  const auto closed = file->shutdown();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), OsError::from_errno(EBADF));
  EXPECT_TRUE(file->shutdown().has_value());  // already closed: nothing left to do
}

TEST(MemorySource, SeeksAndReadsPastTheEnd) {
  MemorySource source(pattern(10));
  EXPECT_EQ(source.seek_end().value(), 10u);
  // Seeking beyond the ten bytes is allowed and reports the position asked for; reads there return
  // zero bytes, and seeking back to 8 makes the last two readable again.
  EXPECT_EQ(source.seek(100).value(), 100u);
  std::uint8_t b[2];
  EXPECT_EQ(source.read(b).value(), 0u);
  ASSERT_TRUE(source.seek(8).has_value());
  EXPECT_EQ(source.read(b).value(), 2u);
  EXPECT_EQ(b[1], pattern(10)[9]);
}

TEST(MemorySink, RefusesWritesAfterShutdown) {
  MemorySink sink;
  ASSERT_TRUE(sink.write_all(pattern(4)).has_value());
  ASSERT_TRUE(sink.shutdown().has_value());
  EXPECT_EQ(sink.write(pattern(1)).error(), OsError::from_errno(EBADF));
  // Shutdown ends writing but keeps the contents, and the refused write has added nothing to them.
  EXPECT_EQ(sink.take(), pattern(4));
}

}  // namespace
}  // namespace velmir::io
