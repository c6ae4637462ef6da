#include "support/grapheme_text.h"

#include <unigbrk.h>

#include <vector>

namespace corvalin {

namespace {

// Calls `boundary(offset)` for the start of every character after the
// first; stops early when it returns false. u8_grapheme_breaks works on the
// whole text, which it needs for the rules that look back (flags are pairs
// of regional indicators, emoji sequences joined by U+200D);
// u8_grapheme_next in libunistring 1.0 looks at two code points only and
// splits both.
template <class Boundary>
void forEachBoundary(std::string_view utf8, Boundary boundary) {
  if (utf8.empty()) return;
  std::vector<char> breaks(utf8.size());
  u8_grapheme_breaks(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size(), breaks.data());
  for (std::size_t i = 1; i < utf8.size(); ++i) {
    if (breaks[i] && !boundary(i)) return;
  }
}

}  // namespace

std::string graphemePrefix(std::string_view utf8, std::size_t count) {
  if (count == 0) return {};
  std::size_t seen = 1;  // the character starting at offset 0
  std::size_t end = utf8.size();
  forEachBoundary(utf8, [&](std::size_t offset) {
    if (seen == count) {
      end = offset;
      return false;
    }
    ++seen;
    return true;
  });
  return std::string(utf8.substr(0, end));
}

std::size_t graphemeCount(std::string_view utf8) {
  if (utf8.empty()) return 0;
  std::size_t count = 1;
  forEachBoundary(utf8, [&](std::size_t) {
    ++count;
    return true;
  });
  return count;
}

std::vector<std::string_view> graphemeClusters(std::string_view utf8, std::size_t count) {
  std::vector<std::string_view> clusters;
  if (utf8.empty() || count == 0) return clusters;
  std::size_t start = 0;
  forEachBoundary(utf8, [&](std::size_t offset) {
    clusters.push_back(utf8.substr(start, offset - start));
    start = offset;
    return clusters.size() < count;
  });
  if (clusters.size() < count) clusters.push_back(utf8.substr(start));
  return clusters;
}

}  // namespace corvalin
