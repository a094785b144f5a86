/*
 * Wraps a Linux file descriptor as a byte source and sink, with reads and writes at the file
 * position, positioned reads, scattered and gathered transfers and page-cache hints. A transfer is
 * one system call, capped in size and repeated when a signal interrupts it, so it may move fewer
 * bytes than asked and the caller has to go on from the count returned. The object owns its
 * descriptor until shutdown() or the destructor closes it. Whether the file has offsets is decided
 * once, in adopt().
 */
#include "velmir/io/os_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <limits.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace velmir::io {
namespace {

// Linux moves at most this much per read or write call.
constexpr std::size_t kMaxTransfer = 0x7FFFF000;

template <class Call>
auto retry_interrupted(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// The non-empty pieces as one system call takes them: at most kMaxPieces of
// them and kMaxTransfer bytes in all.
constexpr std::size_t kMaxPieces = std::min<std::size_t>(IOV_MAX, 256);
struct IoVectors {
  std::array<iovec, kMaxPieces> vec;
  int count = 0;
};

template <class Pieces>
IoVectors gather(const Pieces& pieces) {
  IoVectors out;
  std::size_t total = 0;
  for (const auto& piece : pieces) {
    if (out.count == static_cast<int>(kMaxPieces) || total == kMaxTransfer) break;
    if (piece.empty()) continue;
    // The check above leaves at least one byte of room here. Pieces that don't fit are left for
    // the caller's next call: 300 pieces of 10 bytes give 256 entries and 2560 bytes.
    const std::size_t len = std::min(piece.size(), kMaxTransfer - total);
    // iovec has no const form; the cast is needed for writev, which only reads the memory.
    out.vec[static_cast<std::size_t>(out.count++)] = {const_cast<std::uint8_t*>(piece.data()), len};
    total += len;
  }
  return out;
}

// The page-cache census of a range (Linux 6.5 on, the same number on every
// architecture); the C library has no wrapper yet.
constexpr long kCacheStatCall = 451;
struct CacheStatRange {
  std::uint64_t offset;
  std::uint64_t length;
};
struct CacheStat {
  std::uint64_t cached, dirty, writeback, evicted, recently_evicted;
};

OsResult<std::unique_ptr<OsFile>> open_with(const std::string& path, int flags) {
  // The system call would stop at the NUL and open a shorter path.
  if (path.find('\0') != std::string::npos) return std::unexpected(OsError::from_errno(EINVAL));
  // The mode matters only when O_CREAT makes a new file, and the process umask is applied to it.
  const int fd = retry_interrupted([&] { return ::open(path.c_str(), flags | O_CLOEXEC, 0666); });
  if (fd < 0) return std::unexpected(OsError::last());
  return OsFile::adopt(fd);
}

}  // namespace

OsResult<std::unique_ptr<OsFile>> OsFile::open(const std::string& path) { return open_with(path, O_RDONLY); }

OsResult<std::unique_ptr<OsFile>> OsFile::create(const std::string& path) {
  return open_with(path, O_WRONLY | O_CREAT | O_TRUNC);
}

std::unique_ptr<OsFile> OsFile::adopt(int fd) {
  // Pipes, sockets and terminals have no offsets to read at.
  struct stat status;
  // A failing fstat is not an error here; the file is just treated as having no offsets.
  const bool positioned = ::fstat(fd, &status) == 0 && (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
  return std::unique_ptr<OsFile>(new OsFile(fd, positioned));
}

OsResult<std::unique_ptr<OsFile>> OsFile::duplicate(int fd) {
  // Asking for 3 or above keeps the copy off the standard streams' numbers. The copy shares its
  // file position with the original.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return std::unexpected(OsError::last());
  return adopt(copy);
}

OsFile::~OsFile() {
  // A failure of this close is lost, so a caller who needs to know calls shutdown() first.
  if (fd_ >= 0) ::close(fd_);
}

OsResult<std::size_t> OsFile::read(std::span<std::uint8_t> out) {
  // For a non-empty buffer, a result of 0 means the end of the file.
  if (out.empty()) return 0;
  const auto n = retry_interrupted([&] { return ::read(fd_, out.data(), std::min(out.size(), kMaxTransfer)); });
  if (n < 0) return std::unexpected(OsError::last());
  return static_cast<std::size_t>(n);
}

OsResult<std::size_t> OsFile::read_at(std::span<std::uint8_t> out, std::uint64_t offset) const {
  if (out.empty()) return 0;
  // A larger offset would turn negative as an off_t.
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(OsError::from_errno(EINVAL));
  const auto n = retry_interrupted(
      [&] { return ::pread(fd_, out.data(), std::min(out.size(), kMaxTransfer), static_cast<off_t>(offset)); });
  if (n < 0) return std::unexpected(OsError::last());
  return static_cast<std::size_t>(n);
}

OsResult<std::size_t> OsFile::read_scattered_at(std::span<const std::span<std::uint8_t>> parts,
                                                std::uint64_t offset) const {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(OsError::from_errno(EINVAL));
  const IoVectors io = gather(parts);
  if (io.count == 0) return 0;
  const auto n =
      retry_interrupted([&] { return ::preadv(fd_, io.vec.data(), io.count, static_cast<off_t>(offset)); });
  if (n < 0) return std::unexpected(OsError::last());
  return static_cast<std::size_t>(n);
}

bool OsFile::is_cached(std::uint64_t offset, std::uint64_t length) const {
  constexpr std::uint64_t kPage = 4096;
  // The answer is true wherever nothing can be measured, so false means that the kernel counted
  // too few pages.
  if (!positioned_ || length == 0) return true;
  CacheStatRange range{offset, length};
  CacheStat counts{};
  // A kernel without the call, or a file it cannot count, gives no answer.
  if (::syscall(kCacheStatCall, fd_, &range, &counts, 0) != 0) return true;
  // Counts the pages the range touches: offset 4000 with length 200 gives 8295 / 4096 = 2. One
  // cached page of those two is enough for true.
  const std::uint64_t pages = (offset % kPage + length + kPage - 1) / kPage;
  return counts.cached * 2 >= pages;
}

void OsFile::drop_cached(std::uint64_t offset, std::uint64_t length) const {
  // posix_fadvise takes a length of 0 as everything up to the end of the file, so an empty range
  // must return here.
  if (!positioned_ || length == 0 || offset > static_cast<std::uint64_t>(INT64_MAX)) return;
  const auto clamped = std::min<std::uint64_t>(length, static_cast<std::uint64_t>(INT64_MAX) - offset);
  (void)::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(clamped), POSIX_FADV_DONTNEED);  // advice only
}

OsResult<std::uint64_t> OsFile::seek(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(OsError::from_errno(EINVAL));
  const off_t at = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
  if (at < 0) return std::unexpected(OsError::last());
  return static_cast<std::uint64_t>(at);
}

// This leaves the file position at the end, so a caller has to seek before the next plain read.
OsResult<std::uint64_t> OsFile::seek_end() {
  const off_t at = ::lseek(fd_, 0, SEEK_END);
  if (at < 0) return std::unexpected(OsError::last());
  return static_cast<std::uint64_t>(at);
}

OsResult<std::size_t> OsFile::write(ByteView bytes) {
  if (bytes.empty()) return 0;
  const auto n = retry_interrupted([&] { return ::write(fd_, bytes.data(), std::min(bytes.size(), kMaxTransfer)); });
  if (n < 0) return std::unexpected(OsError::last());
  return static_cast<std::size_t>(n);
}

OsResult<std::size_t> OsFile::write_vectored(std::span<const ByteView> pieces) {
  const IoVectors io = gather(pieces);
  if (io.count == 0) return 0;
  const auto n = retry_interrupted([&] { return ::writev(fd_, io.vec.data(), io.count); });
  if (n < 0) return std::unexpected(OsError::last());
  return static_cast<std::size_t>(n);
}

void OsFile::preallocate(std::uint64_t length) const {
  // FALLOC_FL_KEEP_SIZE reserves blocks without changing the visible size, so too high an estimate
  // does not lengthen the file. A refusal is ignored, since writing works without the reservation.
  if (fd_ < 0 || !positioned_ || length == 0 || length > static_cast<std::uint64_t>(INT64_MAX)) return;
  (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
}

// The object holds no buffered bytes, so there is nothing to pass on; this does not force data to
// the disk.
OsResult<void> OsFile::flush() { return {}; }

OsResult<void> OsFile::shutdown() {
  if (fd_ < 0) return {};
  // The member is cleared before closing, so neither a second shutdown() nor the destructor can
  // close a number the system may have given to another file.
  const int fd = std::exchange(fd_, -1);
  // On Linux the descriptor is gone even when close reports EINTR.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(OsError::last());
  return {};
}

}  // namespace velmir::io
