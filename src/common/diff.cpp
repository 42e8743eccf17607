/*
 * Compares two texts line by line and prints their differences as hunks. Both texts are cut into
 * lines that borrow the caller's bytes, the two lists become one ordered list of keep, remove and
 * add steps, and a walk over that list joins nearby changes and prints them with their context. A
 * hunk header takes both of its start lines from the hunk's first step, so each step carries an
 * index into both sides, even a removal or an addition.
 */
#include "common/diff.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace corvane {
namespace {

struct Line {
  std::string_view text;  // without its line feed
  bool lastWithoutNewline = false;
};

// The views point into s, which must outlive the result. "a\nb" gives "a" and an unterminated "b";
// "a\n" gives just "a" with no empty line after it; an empty text gives no lines.
std::vector<Line> splitLines(std::string_view s) {
  std::vector<Line> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t end = s.find('\n', pos);
    if (end == std::string_view::npos) {
      out.push_back({s.substr(pos), true});
      break;
    }
    out.push_back({s.substr(pos, end - pos), false});
    pos = end + 1;
  }
  return out;
}

// The flag counts too, so "a" against "a\n" comes out as a removal and an addition.
bool same(const Line& a, const Line& b) { return a.text == b.text && a.lastWithoutNewline == b.lastWithoutNewline; }

enum class Op : std::uint8_t { keep, remove, add };
struct Edit {
  Op op;
  std::size_t a, b;  // line indexes in before and after
};

// Longest common subsequence over the lines between the common head and
// tail; files beyond a few thousand changed lines are shown as replaced.
std::vector<Edit> edits(const std::vector<Line>& a, const std::vector<Line>& b) {
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && same(a[head], b[head])) ++head;
  std::size_t tail = 0;
  // Taking head off both sizes keeps a line from being matched twice: x, x against x gives head 1
  // and tail 0.
  while (tail < a.size() - head && tail < b.size() - head && same(a[a.size() - 1 - tail], b[b.size() - 1 - tail]))
    ++tail;
  const std::size_t n = a.size() - head - tail, m = b.size() - head - tail;
  std::vector<Edit> out;
  for (std::size_t i = 0; i < head; ++i) out.push_back({Op::keep, i, i});
  // 1999 lines on each side make 2000 * 2000 cells and just fit.
  constexpr std::size_t kMaxCells = 4'000'000;
  if (n > 0 && m > 0 && (n + 1) * (m + 1) <= kMaxCells) {
    // at(i, j) is the number of lines that the rest of a from i and the rest of b from j have in
    // common. The extra row and column stay 0 for an exhausted side, which is why the table is
    // filled from the end.
    std::vector<std::uint32_t> len((n + 1) * (m + 1), 0);
    const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return len[i * (m + 1) + j]; };
    for (std::size_t i = n; i-- > 0;)
      for (std::size_t j = m; j-- > 0;)
        at(i, j) = same(a[head + i], b[head + j]) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    std::size_t i = 0, j = 0;
    // A tie goes to the removal, so a changed line prints its "-" before its "+". Testing j == m
    // first avoids reading past the end of a table row.
    while (i < n || j < m) {
      if (i < n && j < m && same(a[head + i], b[head + j])) {
        out.push_back({Op::keep, head + i++, head + j++});
      } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
        out.push_back({Op::remove, head + i++, head + j});
      } else {
        out.push_back({Op::add, head + i, head + j++});
      }
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) out.push_back({Op::remove, head + i, head});
    for (std::size_t j = 0; j < m; ++j) out.push_back({Op::add, head + n, head + j});
  }
  for (std::size_t k = 0; k < tail; ++k) out.push_back({Op::keep, head + n + k, head + m + k});
  return out;
}

// diff's "start,count" of a hunk side; an empty side names the line before.
std::string range(std::size_t start, std::size_t count) {
  // start counts from 0, so unchanged it is also the 1-based number of the line before. With start
  // 4, a count of 3 gives "5,3", 1 gives "5" and 0 gives "4,0".
  std::size_t first = count == 0 ? start : start + 1;
  if (count == 1) return std::to_string(first);
  return std::to_string(first) + "," + std::to_string(count);
}

void appendLine(std::string& out, char mark, const Line& l) {
  out += mark;
  out += l.text;
  out += '\n';
  if (l.lastWithoutNewline) out += "\\ No newline at end of file\n";
}

}  // namespace

std::string unifiedDiff(std::string_view before, std::string_view after, std::string_view fromName,
                        std::string_view toName, int context) {
  if (before == after) return {};
  const auto a = splitLines(before), b = splitLines(after);
  const auto e = edits(a, b);
  const std::size_t ctx = static_cast<std::size_t>(std::max(context, 0));
  std::string out;
  out.append("--- ").append(fromName).append("\n+++ ").append(toName).append("\n");
  std::size_t k = 0;
  while (k < e.size()) {
    while (k < e.size() && e[k].op == Op::keep) ++k;
    if (k == e.size()) break;
    // A hunk: context before, then changes joined while the keeps between
    // them are no more than twice the context.
    std::size_t start = k >= ctx ? k - ctx : 0;
    std::size_t end = k;
    for (;;) {
      while (end < e.size() && e[end].op != Op::keep) ++end;
      std::size_t keeps = end;
      while (keeps < e.size() && e[keeps].op == Op::keep) ++keeps;
      // With a context of 3, six keeps join two changes and seven split them, so the next hunk
      // cannot start inside this one.
      if (keeps < e.size() && keeps - end <= 2 * ctx) {
        end = keeps;
        continue;
      }
      end = std::min(e.size(), end + ctx);
      break;
    }
    std::size_t countA = 0, countB = 0;
    for (std::size_t i = start; i < end; ++i) {
      if (e[i].op != Op::add) ++countA;
      if (e[i].op != Op::remove) ++countB;
    }
    out.append("@@ -").append(range(e[start].a, countA)).append(" +").append(range(e[start].b, countB)).append(" @@\n");
    for (std::size_t i = start; i < end; ++i) {
      switch (e[i].op) {
        case Op::keep: appendLine(out, ' ', a[e[i].a]); break;
        case Op::remove: appendLine(out, '-', a[e[i].a]); break;
        case Op::add: appendLine(out, '+', b[e[i].b]); break;
      }
    }
    k = end;
  }
  return out;
}

}  // namespace corvane
