#pragma once
// A file that replaces its target only when it is complete. It is written under
// a fresh name beside the target and renamed over it on commit; dropped
// uncommitted, it removes itself, so a failed write leaves the target as it was.
// A target reached through symbolic links is replaced where they lead (the links
// stay links) and keeps its permission bits, and one the caller may not write is
// refused as opening it would be; a new target gets the mode any new file gets. A target that exists and is not a regular file (a FIFO, a device)
// cannot be replaced and is written in place, truncated, as OsFile::create does.

#include <memory>
#include <string>

#include "velmir/io/os_file.hpp"

namespace velmir::io {

class ReplacingFile {
 public:
  static OsResult<ReplacingFile> create(const std::string& path);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  ReplacingFile(const ReplacingFile&) = delete;
  ~ReplacingFile();  // removes the file written unless it was committed

  // The file to write into, handed out once.
  std::unique_ptr<OsFile> take_file() { return std::move(file_); }
  // Puts the written file in the target's place; call it once the file is
  // written and closed. A failure leaves the target as it was.
  OsResult<void> commit();

  // Where the bytes go until commit: the target itself when written in place.
  const std::string& written_path() const { return in_place() ? target_ : temporary_; }

 private:
  ReplacingFile(std::string target, std::string temporary, std::unique_ptr<OsFile> file)
      : target_(std::move(target)), temporary_(std::move(temporary)), file_(std::move(file)) {}
  bool in_place() const { return temporary_.empty(); }

  std::string target_;     // the final path, symbolic links followed
  std::string temporary_;  // empty when written in place; cleared once committed or removed
  std::unique_ptr<OsFile> file_;
};

}  // namespace velmir::io
