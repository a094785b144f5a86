#pragma once
// An operating-system file descriptor as a source and a sink. Descriptors are
// opened and duplicated with close-on-exec set.

#include <memory>
#include <string>

#include "velmir/io/byte_sink.hpp"
#include "velmir/io/byte_source.hpp"
#include "velmir/io/positioned_source.hpp"

namespace velmir::io {

class OsFile final : public SeekableSource, public PositionedSource, public ByteSink {
 public:
  // For reading.
  static OsResult<std::unique_ptr<OsFile>> open(const std::string& path);
  // For writing: created, or truncated when it exists (mode 0666 before the umask).
  static OsResult<std::unique_ptr<OsFile>> create(const std::string& path);
  // Takes ownership of `fd`.
  static std::unique_ptr<OsFile> adopt(int fd);
  // A duplicate of `fd` numbered 3 or higher; the caller keeps `fd`, and the two
  // share the file position.
  static OsResult<std::unique_ptr<OsFile>> duplicate(int fd);

  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;
  ~OsFile() override;  // closes, ignoring a failure (shutdown reports it)

  int descriptor() const { return fd_; }

  // Reserves disk blocks for the first `length` bytes before they are written,
  // leaving the file's length as it is: a large write then lands in one extent
  // instead of allocating as it goes. Only advice; a refusal is ignored.
  void preallocate(std::uint64_t length) const;

  OsResult<std::size_t> read(std::span<std::uint8_t> out) override;
  OsResult<std::uint64_t> seek(std::uint64_t offset) override;
  OsResult<std::uint64_t> seek_end() override;
  // Itself for a regular file or a block device, null for anything else.
  const PositionedSource* positioned() const override { return positioned_ ? this : nullptr; }
  OsResult<std::size_t> read_at(std::span<std::uint8_t> out, std::uint64_t offset) const override;
  OsResult<std::size_t> read_scattered_at(std::span<const std::span<std::uint8_t>> parts,
                                          std::uint64_t offset) const override;
  bool is_cached(std::uint64_t offset, std::uint64_t length) const override;
  void drop_cached(std::uint64_t offset, std::uint64_t length) const override;

  OsResult<std::size_t> write(ByteView bytes) override;
  OsResult<std::size_t> write_vectored(std::span<const ByteView> pieces) override;
  OsResult<void> flush() override;
  OsResult<void> shutdown() override;

 private:
  OsFile(int fd, bool positioned) : fd_(fd), positioned_(positioned) {}
  int fd_;
  bool positioned_;
};

}  // namespace velmir::io
