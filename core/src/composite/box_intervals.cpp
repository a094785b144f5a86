#include "composite/box_intervals.hpp"

#include <algorithm>
#include <limits>

#include "composite/radix_sort.hpp"

namespace velmir::core {

constexpr Position kBelowAll = 0;

// One dimension of every box as an open interval (lo, hi) of positions, lo < hi,
// placed so that two intervals intersect exactly when the boxes overlap in that
// dimension. At each coordinate come first the ends of the boxes ending there,
// then one unit interval per box empty there (so that two of them never meet,
// and neither meets a box that only starts or ends there), then the starts.
Intervals place(const Boxes& boxes, std::size_t dim) {
  enum Kind : std::uint8_t { End, Empty, Start };
  struct Endpoint {
    std::uint64_t at;
    std::uint32_t box;
    Kind kind;
  };
  // Laid out by kind, so that the stable sort by coordinate keeps the kinds
  // in order at each coordinate.
  std::vector<Endpoint> endpoints;
  endpoints.reserve(2 * boxes.count);
  for (const Kind kind : {End, Empty, Start}) {
    for (std::size_t i = 0; i < boxes.count; ++i) {
      const std::uint64_t begin = boxes.begin(i, dim);
      const std::uint64_t end = boxes.end(i, dim);
      const auto box = static_cast<std::uint32_t>(i);
      if (kind == Empty && begin == end) endpoints.push_back({begin, box, Empty});
      else if (kind == Start && begin != end) endpoints.push_back({begin, box, Start});
      else if (kind == End && begin != end) endpoints.push_back({end, box, End});
    }
  }
  radix_sort(endpoints, [](const Endpoint& p) { return p.at; });
  Intervals out{std::vector<Position>(boxes.count), std::vector<Position>(boxes.count)};
  Position position = kBelowAll;
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    const Endpoint& p = endpoints[i];
    if (i == 0 || p.at != endpoints[i - 1].at) ++position;
    switch (p.kind) {
      case End: out.hi[p.box] = position; break;
      case Empty:
        out.lo[p.box] = position;
        out.hi[p.box] = ++position;
        break;
      case Start: out.lo[p.box] = position; break;
    }
  }
  return out;
}

bool all_meet(const Boxes& boxes, std::size_t dim) {
  std::uint64_t last_begin = 0;
  std::uint64_t first_end = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = 0; i < boxes.count; ++i) {
    const std::uint64_t begin = boxes.begin(i, dim);
    const std::uint64_t end = boxes.end(i, dim);
    if (begin == end) return false;
    last_begin = std::max(last_begin, begin);
    first_end = std::min(first_end, end);
  }
  return last_begin < first_end;
}

bool all_meet(const Intervals& intervals) {
  return *std::max_element(intervals.lo.begin(), intervals.lo.end()) <
         *std::min_element(intervals.hi.begin(), intervals.hi.end());
}

}  // namespace velmir::core
