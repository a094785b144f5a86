// Duplicate checks over names chosen to collide: names whose unkeyed hashes
// share their low bits, so that in a table probed from those bits they all fall
// into one band of 64 slots. Each check, in a child process, must cost about
// what it costs for as many ordinary names; the figures are printed.

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "child_measure.hpp"
#include "file_io_support.hpp"
#include "file_samples.hpp"
#include "velmir/io/file/index_section.hpp"
#include "velmir/io/file/kv_section.hpp"

namespace velmir::io {
namespace {

using namespace testing_support;

// As many names as fill a table of 65536 slots half full.
constexpr std::size_t kNames = 32768;

std::vector<std::string> ordinary_names() {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kNames; ++i) names.push_back(fmt::format("n{:x}", i));
  return names;
}

std::vector<std::string> colliding_names() {
  std::vector<std::string> names;
  for (std::uint64_t i = 0; names.size() < kNames; ++i) {
    std::string name = fmt::format("n{:x}", i);
    if ((std::hash<std::string_view>{}(name) & 0xFFFF) < 64) names.push_back(std::move(name));
  }
  return names;
}

// Every name a row like `row`.
std::vector<IndexEntry> rows_of(const std::vector<std::string>& names, IndexEntry row = {"", 64, 4096, 0, 53}) {
  std::vector<IndexEntry> rows;
  for (const auto& name : names) {
    row.name = name;
    rows.push_back(row);
  }
  return rows;
}

std::vector<KvEntry> kv_of(const std::vector<std::string>& names) {
  std::vector<KvEntry> entries;
  for (const auto& name : names) entries.push_back({name, KvValue(true)});
  return entries;
}

class DiscardingSink final : public ByteSink {
 public:
  OsResult<std::size_t> write(ByteView bytes) override { return bytes.size(); }
  OsResult<void> flush() override { return {}; }
  OsResult<void> shutdown() override { return {}; }
};

std::string write_names(const std::vector<std::string>& names) {
  auto writer = FileWriter::create(std::make_unique<DiscardingSink>()).value();
  const auto descriptor = dense({0}, {0});
  for (const auto& name : names) {
    const auto written = writer.write_tensor(name, descriptor, std::vector<ByteView>{ByteView{}});
    if (!written) return written.error().display();
  }
  // The writer's own names again, refused.
  return text_of(writer.write_tensor(names.back(), descriptor, std::vector<ByteView>{ByteView{}}));
}

// A file of the rows of rows_of(names), opened, with one lookup by name.
std::string look_up(const std::vector<std::uint8_t>& file, const std::string& name) {
  auto reader = open_bytes(file).value();
  return text_of(reader.read_descriptor(name));
}

std::vector<std::uint8_t> file_of(const std::vector<std::string>& names) {
  const auto f = write_file([](FileWriter& w) {
    ASSERT_TRUE(w.write_tensor("x", dense({0}, {0}), std::vector<ByteView>{ByteView{}}).has_value());
  });
  // Every row over the one record written.
  return with_index(f, rows_of(names, open_bytes(f).value().index().entry(0)));
}

struct Check {
  const char* what;
  std::function<std::string(const std::vector<std::string>&)> run;
  std::string outcome;  // for either set of names
};

TEST(NameCollisions, CostWhatOrdinaryNamesCost) {
  const auto ordinary = ordinary_names();
  const auto colliding = colliding_names();
  const Check checks[] = {
      {"parse_index", [](const auto& names) { return text_of(parse_index(encode_index_section(rows_of(names)))); }, "ok"},
      {"parse_kv",
       [](const auto& names) { return text_of(KvSection::parse(encode_kv_section(kv_of(names)).value())); }, "ok"},
      {"validate_kv_keys", [](const auto& names) { return text_of(validate_kv_keys(kv_of(names))); }, "ok"},
      {"writer names", write_names, ""},
      {"reader lookup", [](const auto& names) { return look_up(file_of(names), names.back()); }, "ok"},
  };
  for (const Check& check : checks) {
    SCOPED_TRACE(check.what);
    const Measured plain = in_child([&] { return check.run(ordinary); });
    const Measured crafted = in_child([&] { return check.run(colliding); });
    std::printf("%-17s ordinary %.3f s +%zu KiB, colliding %.3f s +%zu KiB\n", check.what, plain.seconds,
                plain.growth_bytes >> 10, crafted.seconds, crafted.growth_bytes >> 10);
    if (check.outcome.empty()) {
      EXPECT_EQ(plain.outcome, fmt::format("duplicate tensor name: \"{}\"", ordinary.back()));
      EXPECT_EQ(crafted.outcome, fmt::format("duplicate tensor name: \"{}\"", colliding.back()));
    } else {
      EXPECT_EQ(plain.outcome, check.outcome);
      EXPECT_EQ(crafted.outcome, check.outcome);
    }
    // Quadratic probing would cost a hundred times the ordinary names.
    EXPECT_LE(crafted.seconds, 4 * plain.seconds + 0.05);
  }
}

}  // namespace
}  // namespace velmir::io
