#include "velmir/io/replacing_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "velmir/core/error.hpp"

namespace velmir::io {
namespace {

// As many links as the kernel follows before it gives up with ELOOP.
constexpr int kMaxLinks = 40;
// Room in a file name for the target's own name beside the fresh part.
constexpr std::size_t kMaxKeptName = NAME_MAX - 32;

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path that `path` leads to through symbolic links, which need not exist yet
// (a dangling link names the file to make), and its status when it exists.
struct Resolved {
  std::string path;
  bool exists = false;
  struct stat status {};
};

OsResult<Resolved> resolve(std::string path) {
  for (int links = 0;; ++links) {
    Resolved resolved{path};
    if (::lstat(path.c_str(), &resolved.status) != 0) {
      if (errno == ENOENT) return resolved;
      return std::unexpected(OsError::last());
    }
    if (!S_ISLNK(resolved.status.st_mode)) {
      resolved.exists = true;
      return resolved;
    }
    if (links == kMaxLinks) return std::unexpected(OsError::from_errno(ELOOP));
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    if (length < 0) return std::unexpected(OsError::last());
    if (static_cast<std::size_t>(length) == sizeof target) return std::unexpected(OsError::from_errno(ENAMETOOLONG));
    const std::string text(target, static_cast<std::size_t>(length));
    path = text.front() == '/' ? text : directory_of(path) + "/" + text;
  }
}

int open_new(const std::string& path, mode_t mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

OsResult<ReplacingFile> ReplacingFile::create(const std::string& path) {
  // The system calls would stop at the NUL and use a shorter path.
  if (path.find('\0') != std::string::npos) return std::unexpected(OsError::from_errno(EINVAL));
  auto resolved = resolve(path);
  if (!resolved) return std::unexpected(resolved.error());
  if (resolved->exists && !S_ISREG(resolved->status.st_mode)) {
    auto file = OsFile::create(path);
    if (!file) return std::unexpected(file.error());
    return ReplacingFile(resolved->path, {}, std::move(*file));
  }
  // A file that could not be opened for writing is not replaced either.
  if (resolved->exists && ::faccessat(AT_FDCWD, resolved->path.c_str(), W_OK, AT_EACCESS) != 0)
    return std::unexpected(OsError::last());
  const std::string directory = directory_of(resolved->path);
  const std::string kept = name_of(resolved->path).substr(0, kMaxKeptName);
  std::random_device entropy;
  for (;;) {
    const std::uint64_t fresh = (std::uint64_t{entropy()} << 32) | entropy();
    std::string temporary = fmt::format("{}/.{}.{:016x}.tmp", directory, kept, fresh);
    const int fd = open_new(temporary, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(OsError::last());
    }
    ReplacingFile replacing(std::move(resolved->path), std::move(temporary), OsFile::adopt(fd));
    if (resolved->exists && ::fchmod(fd, resolved->status.st_mode & 07777) != 0)
      return std::unexpected(OsError::last());  // `replacing` removes the file on the way out
    return replacing;
  }
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::exchange(other.temporary_, {})),
      file_(std::move(other.file_)) {}

ReplacingFile::~ReplacingFile() {
  file_.reset();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

OsResult<void> ReplacingFile::commit() {
  if (in_place()) return {};
  if (file_) VELMIR_CHECK(file_->shutdown());
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return std::unexpected(OsError::last());
  temporary_.clear();
  return {};
}

}  // namespace velmir::io
