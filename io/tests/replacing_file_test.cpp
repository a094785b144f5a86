/*
 * Writes through ReplacingFile in a real directory and checks what is left there: new bytes go to
 * a file of another name and reach the target only at commit, while a FIFO or device is written
 * directly. Every test gets a directory of its own, so a listing of it shows whether an extra file
 * stayed behind. The usual order is create, then the write helper, which takes the sink, fills it
 * and shuts it down, then commit; the cases that keep the old bytes leave out the commit.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "velmir/core/error.hpp"
#include "velmir/io/replacing_file.hpp"

namespace velmir::io {
namespace {

namespace fs = std::filesystem;

class ReplacingFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running at the same time in separate directories.
    dir_ = fs::temp_directory_path() / ("velmir-replacing-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run may have left a directory under a reused process id, and its files would upset
    // the name checks.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }

  // The temporary stream is destroyed at the end of the statement, so the bytes are in the file
  // before the caller goes on.
  static void put(const std::string& at, std::string_view text) { std::ofstream(at, std::ios::binary) << text; }
  static std::string contents(const std::string& at) {
    std::ifstream in(at, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The names in the directory, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename().string());
    // Directory iteration has no specified order.
    std::sort(out.begin(), out.end());
    return out;
  }

  static OsResult<void> write(ReplacingFile& file, std::string_view text) {
    auto sink = file.take_file();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    VELMIR_CHECK(sink->write_all({bytes, text.size()}));
    // Returned rather than dropped, so that an error showing only at shutdown reaches the caller's
    // assertion.
    return sink->shutdown();
  }

  fs::path dir_;
};

TEST_F(ReplacingFileTest, ReplacesOnlyOnCommit) {
  const std::string target = path("t.vlmr");
  put(target, "old");
  {
    auto file = ReplacingFile::create(target).value();
    EXPECT_NE(file.written_path(), target);
    ASSERT_TRUE(write(file, "new bytes").has_value());
    // Written but not committed: the target is the old file.
    EXPECT_EQ(contents(target), "old");
    // The target and the uncommitted file beside it.
    EXPECT_EQ(names().size(), 2u);
  }
  EXPECT_EQ(contents(target), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"t.vlmr"});

  auto file = ReplacingFile::create(target).value();
  ASSERT_TRUE(write(file, "new bytes").has_value());
  ASSERT_TRUE(file.commit().has_value());
  EXPECT_EQ(contents(target), "new bytes");
  EXPECT_EQ(names(), std::vector<std::string>{"t.vlmr"});
}

TEST_F(ReplacingFileTest, DroppedWithTheFileOpenRemovesIt) {
  const std::string target = path("t.vlmr");
  { auto file = ReplacingFile::create(target).value(); }
  EXPECT_TRUE(names().empty());
}

TEST_F(ReplacingFileTest, ModesOfNewAndReplacedFiles) {
  // The umask belongs to the whole process, so it is fixed here to make the result predictable:
  // 0666 without the bits of 022 is 0644.
  const mode_t mask = ::umask(022);
  const std::string fresh = path("fresh.vlmr"), kept = path("kept.vlmr");
  put(kept, "old");
  ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
  for (const auto& target : {fresh, kept}) {
    auto file = ReplacingFile::create(target).value();
    ASSERT_TRUE(write(file, "x").has_value());
    ASSERT_TRUE(file.commit().has_value());
  }
  ::umask(mask);
  struct stat status {};
  ASSERT_EQ(::stat(fresh.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat(kept.c_str(), &status), 0);
  // 0640 cannot come from the mask, which would leave 0644; it must be taken from the file
  // replaced.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(ReplacingFileTest, SymbolicLinksAreFollowedAndStay) {
  fs::create_directories(dir_ / "real");
  const std::string real = path("real/t.vlmr");
  put(real, "old");
  // A link to a link, one relative and one absolute, and a dangling link.
  fs::create_symlink("real/t.vlmr", dir_ / "near");
  fs::create_symlink(dir_ / "near", dir_ / "far");
  fs::create_symlink("real/new.vlmr", dir_ / "dangling");
  for (const char* link : {"far", "dangling"}) {
    auto file = ReplacingFile::create(path(link)).value();
    // Each link's own name is the text written, so the checks below can tell which write landed
    // where: "far" passes through "near" to real/t.vlmr.
    ASSERT_TRUE(write(file, link).has_value());
    ASSERT_TRUE(file.commit().has_value());
    EXPECT_TRUE(fs::is_symlink(dir_ / link)) << link;
    EXPECT_EQ(contents(path(link)), link);
  }
  EXPECT_TRUE(fs::is_symlink(dir_ / "near"));
  EXPECT_EQ(contents(real), "far");
  EXPECT_EQ(contents(path("real/new.vlmr")), "dangling");

  // A link to itself never resolves.
  fs::create_symlink("loop", dir_ / "loop");
  EXPECT_EQ(ReplacingFile::create(path("loop")).error(), OsError::from_errno(ELOOP));
}

TEST_F(ReplacingFileTest, SpecialFilesAreWrittenInPlace) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A reader, so that opening the FIFO for writing does not wait.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  {
    auto file = ReplacingFile::create(fifo).value();
    EXPECT_EQ(file.written_path(), fifo);
    ASSERT_TRUE(write(file, "through").has_value());
    ASSERT_TRUE(file.commit().has_value());
  }
  char got[16] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 7);
  // The buffer is zeroed and longer than the text, so the view ends after the seven bytes read.
  EXPECT_EQ(std::string_view(got), "through");
  ::close(reader);
  EXPECT_EQ(names(), std::vector<std::string>{"fifo"});

  auto null = ReplacingFile::create("/dev/null").value();
  EXPECT_EQ(null.written_path(), "/dev/null");
  ASSERT_TRUE(write(null, "gone").has_value());
  EXPECT_TRUE(null.commit().has_value());
}

TEST_F(ReplacingFileTest, FailuresToCreate) {
  EXPECT_EQ(ReplacingFile::create(path("missing/t.vlmr")).error(), OsError::from_errno(ENOENT));
  if (::geteuid() != 0) {
    // Root may write anything.
    const std::string read_only = path("read-only.vlmr");
    put(read_only, "old");
    ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
    // A rename needs write permission only on the directory, so this refusal has to come from the
    // target's own mode.
    EXPECT_EQ(ReplacingFile::create(read_only).error(), OsError::from_errno(EACCES));
    EXPECT_EQ(contents(read_only), "old");
    // The last check expects a single name in the directory.
    fs::remove(read_only);
  }
  // The explicit length keeps the NUL inside the path; as a C string it would name "a".
  EXPECT_EQ(ReplacingFile::create(std::string("a\0b", 3)).error(), OsError::from_errno(EINVAL));
  // A name as long as a directory entry may be still gets a fresh name beside it.
  const std::string longest(255, 'n');
  // Adding even one character to these 255 would exceed the usual limit for a name.
  auto file = ReplacingFile::create(path(longest.c_str())).value();
  ASSERT_TRUE(write(file, "x").has_value());
  ASSERT_TRUE(file.commit().has_value());
  EXPECT_EQ(names(), std::vector<std::string>{longest});
}

}  // namespace
}  // namespace velmir::io
