#pragma once
// What one read may take into buffers: at most the bytes a file holds between
// its header and its index. Rows of a written file never share bytes, so they
// stay within it; rows made to alias one region would otherwise cost rows x
// region from a file the size of the region.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmir/io/error.hpp"

namespace velmir::io {

class RecordBudget {
 public:
  explicit RecordBudget(std::uint64_t record_bytes = 0) : total_(record_bytes), left_(record_bytes) {}

  // For reads that may meet one row twice (a member named before its
  // composite): each of `rows` rows is then charged once.
  void charge_rows_once(std::size_t rows) { charged_.assign(rows, false); }

  // True when row `row` is to be charged (always, unless rows are charged once).
  bool first_charge(std::size_t row) {
    if (charged_.empty()) return true;
    if (charged_[row]) return false;
    charged_[row] = true;
    return true;
  }

  Result<void> take(std::uint64_t bytes) {
    if (bytes > left_)
      return std::unexpected(Error::invalid_frame_header(
          fmt::format("index rows overlap: their records take more than the {} bytes between header and index",
                      total_)));
    left_ -= bytes;
    return {};
  }

 private:
  std::uint64_t total_;
  std::uint64_t left_;
  std::vector<bool> charged_;
};

}  // namespace velmir::io
