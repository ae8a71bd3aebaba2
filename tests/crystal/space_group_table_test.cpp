// The structure of the embedded space-group table, read here with a parser of the
// test's own so that a fault in the lookup code cannot hide a fault in the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "crystal/space_groups.h"

namespace {

// Reads a fixed-width integer field at 1-based column first. atoi yields 0 for a blank field, and
// a substr start past the end throws.
int Int(std::string_view line, int first, int width) {
  return std::atoi(std::string(line.substr(first - 1, width)).c_str());
}

// Translations in twelfths, so that every product of operations stays exact.
struct Op {
  // Row-major matrix: R[3t + c] is row t, column c.
  std::array<int, 9> R{};
  std::array<int, 3> T{};  // twelfths, 0..11
  // Lexicographic order over R and then T, so std::set holds each distinct operation once.
  bool operator<(const Op& o) const { return std::tie(R, T) < std::tie(o.R, o.T); }
};

struct Record {
  int Number = 0, Class = 0, K = 0, Centric = 0, Translations = 0, Lattice = 0;
  std::string Schoenflies, Symbol, Header, SymbolLine;
  std::vector<std::string> OpLines;
  std::vector<Op> Ops;
  std::vector<std::array<int, 3>> Centring;  // twelfths
};

// Converts a fraction to twelfths modulo 12, with denominator 0 meaning no translation. For
// example, 1/3 gives 4 and -1/2 gives (-6 + 12) % 12 = 6. The result is exact only for
// denominators dividing 12, which the layout test checks.
int Twelfths(int num, int den) { return den == 0 ? 0 : ((num * 12 / den) % 12 + 12) % 12; }

std::vector<Record> ReadRecords() {
  const auto& lines = SpaceGroupTable();
  std::vector<Record> records;
  std::size_t i = 1;
  while (i < lines.size()) {
    Record r;
    r.Header = std::string(lines[i]);
    // at() throws if a record runs past the table's end, so a truncated table fails loudly.
    r.SymbolLine = std::string(lines.at(i + 1));
    r.Number = Int(r.Header, 1, 4);
    r.Class = Int(r.Header, 5, 4);
    r.K = Int(r.Header, 9, 4);
    r.Centric = Int(r.Header, 13, 4);
    r.Translations = Int(r.Header, 17, 4);
    r.Lattice = Int(r.SymbolLine, 1, 2);
    if (r.SymbolLine.size() > 27) {
      r.Schoenflies = r.SymbolLine.substr(27, 7);
      // When the field is all spaces, find_last_not_of returns npos; npos + 1 wraps to 0, which
      // empties the string.
      r.Schoenflies.erase(r.Schoenflies.find_last_not_of(' ') + 1);
    }
    if (r.SymbolLine.size() > 34) r.Symbol = r.SymbolLine.substr(34);
    for (int c = 0; c < r.Translations; ++c) {
      std::array<int, 3> v{};
      for (int t = 0; t < 3; ++t)
        v[t] = Twelfths(r.Header[25 + 6 * c + 2 * t] - '0', r.Header[26 + 6 * c + 2 * t] - '0');
      r.Centring.push_back(v);
    }
    for (int j = 1; j <= r.K; ++j) {
      r.OpLines.emplace_back(lines.at(i + 1 + j));
      Op op;
      for (int t = 0; t < 3; ++t) {
        // Each of the three rows takes 15 characters: the numerator at 15t+1, the denominator at
        // 15t+4, then three matrix entries at 15t+7+3c.
        op.T[t] = Twelfths(Int(r.OpLines.back(), 15 * t + 1, 3), Int(r.OpLines.back(), 15 * t + 4, 3));
        for (int c = 0; c < 3; ++c) op.R[3 * t + c] = Int(r.OpLines.back(), 15 * t + 7 + 3 * c, 3);
      }
      r.Ops.push_back(op);
    }
    records.push_back(r);
    i += r.K + 2;
  }
  return records;
}

const std::vector<Record>& Records() {
  // The table is parsed once, on first use, and shared by every test.
  static const std::vector<Record> records = ReadRecords();
  return records;
}

// Negative numbers select second settings. An unknown number adds a non-fatal failure and returns
// a default record with zero fields and empty containers.
const Record& Find(int number) {
  for (const auto& r : Records())
    if (r.Number == number) return r;
  static const Record none;
  ADD_FAILURE() << "no record " << number;
  return none;
}

// Applies b, then a: the rotation is Ra Rb and the translation is Ra tb + ta. The translation is
// reduced modulo 12, so results equal modulo whole cells compare equal.
Op Multiply(const Op& a, const Op& b) {
  Op m;
  for (int t = 0; t < 3; ++t) {
    int tr = a.T[t];
    for (int c = 0; c < 3; ++c) {
      int s = 0;
      for (int q = 0; q < 3; ++q) s += a.R[3 * t + q] * b.R[3 * q + c];
      m.R[3 * t + c] = s;
      tr += a.R[3 * t + c] * b.T[c];
    }
    m.T[t] = ((tr % 12) + 12) % 12;
  }
  return m;
}

// Every operation of the group within one cell: the listed ones, with the inversion at
// the origin for a centric record, times the centring translations.
std::set<Op> FullGroup(const Record& r) {
  std::vector<Op> base = r.Ops;
  if (r.Centric == 1)
    for (const Op& op : r.Ops) {
      Op inv;
      for (int q = 0; q < 9; ++q) inv.R[q] = -op.R[q];
      // Negation modulo 12; the % 12 keeps a zero translation at 0 instead of 12.
      for (int t = 0; t < 3; ++t) inv.T[t] = (12 - op.T[t]) % 12;
      base.push_back(inv);
    }
  // Being a set, it merges coinciding operations, which lets the closure test's size check detect
  // duplicates.
  std::set<Op> all(base.begin(), base.end());
  for (const auto& v : r.Centring)
    for (const Op& op : base) {
      Op s = op;
      for (int t = 0; t < 3; ++t) s.T[t] = (op.T[t] + v[t]) % 12;
      all.insert(s);
    }
  return all;
}

}  // namespace

TEST(SpaceGroupTable, TotalsOfTheTable) {
  ASSERT_EQ(SpaceGroupTable().size(), static_cast<std::size_t>(SpaceGroupTableLineCount + 1));
  const auto& records = Records();
  EXPECT_EQ(records.size(), 277u);
  int operations = 0, centric = 0;
  std::set<int> numbers;
  std::vector<int> second;
  for (const auto& r : records) {
    operations += r.K;
    centric += r.Centric;
    numbers.insert(std::abs(r.Number));
    if (r.Number < 0) second.push_back(-r.Number);
  }
  EXPECT_EQ(operations, 2408);
  EXPECT_EQ(centric, 104);
  // There are 230 standard groups plus extras 231, 232 and 234. The 277 - 233 = 44 remaining
  // records are the second settings listed below.
  EXPECT_EQ(numbers.size(), 233u);
  const std::vector<int> expected = {3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  48,  50,
                                     59,  68,  70,  85,  86,  88,  125, 126, 129, 130, 133, 134, 137, 138, 141,
                                     142, 146, 148, 155, 160, 161, 166, 167, 201, 203, 222, 224, 227, 228};
  EXPECT_EQ(second, expected);
}

TEST(SpaceGroupTable, EveryRecordHasTheTextLayout) {
  int previous = 0;
  for (const auto& r : Records()) {
    SCOPED_TRACE(r.Number);
    // The header is 20 columns of fields, 5 blanks and 30 digits for three centring vectors;
    // unused vector slots must still be digits.
    ASSERT_EQ(r.Header.size(), 55u);
    EXPECT_EQ(r.Header.substr(20, 5), "     ");
    EXPECT_EQ(r.Header.find_first_not_of("0123456789", 25), std::string::npos);
    // Numbers ascend; a second setting directly follows its first.
    if (r.Number < 0)
      EXPECT_EQ(-r.Number, previous);
    else
      EXPECT_GT(r.Number, previous);
    previous = std::abs(r.Number);
    EXPECT_GE(r.Class, 1);
    EXPECT_LE(r.Class, 15);
    EXPECT_TRUE(r.K == 1 || r.K == 2 || r.K == 3 || r.K == 4 || r.K == 6 || r.K == 8 || r.K == 12 ||
                r.K == 16 || r.K == 24 || r.K == 48);
    EXPECT_TRUE(r.Centric == 0 || r.Centric == 1);
    EXPECT_GE(r.Translations, 0);
    EXPECT_LE(r.Translations, 3);
    EXPECT_GE(r.Lattice, 0);
    EXPECT_LE(r.Lattice, 6);
    EXPECT_GE(r.SymbolLine.size(), 26u);
    EXPECT_LE(r.SymbolLine.size(), 41u);
    EXPECT_LE(r.Symbol.size(), 7u);
    EXPECT_EQ(r.Symbol.find(' '), std::string::npos);
    EXPECT_EQ(r.Symbol.empty(), r.Number > 230);
    for (int j = 0; j < r.K; ++j) {
      const std::string& line = r.OpLines[j];
      ASSERT_EQ(line.size(), 48u);
      EXPECT_EQ(Int(line, 46, 3), j + 1);
      for (int t = 0; t < 3; ++t) {
        const int den = Int(line, 15 * t + 4, 3);
        // Denominators are limited to divisors of 12, or 0, so Twelfths stays exact.
        EXPECT_TRUE(den == 0 || den == 1 || den == 2 || den == 3 || den == 4 || den == 6) << line;
      }
    }
    const Op identity{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}};
    // Neither op being less than the other means they are equal: the first op is the identity.
    EXPECT_FALSE(r.Ops[0] < identity || identity < r.Ops[0]) << r.OpLines[0];
  }
}

// The listed operations with inversion and centring form a group: every product lies
// in the set again (modulo whole cells), and no operation is listed twice. The three
// extra records are taken as they were given.
TEST(SpaceGroupTable, EveryRecordIsClosedUnderComposition) {
  for (const auto& r : Records()) {
    if (r.Number > 230) continue;
    SCOPED_TRACE(r.Number);
    const std::set<Op> group = FullGroup(r);
    // A matching size means no two combinations coincide. For 225 this is 24 x 2 x (3 + 1) = 192
    // operations, with 192 squared products checked.
    const std::size_t expectedSize = r.Ops.size() * (r.Centric ? 2 : 1) * (r.Centring.size() + 1);
    EXPECT_EQ(group.size(), expectedSize);
    bool closed = true;
    for (const Op& a : group)
      for (const Op& b : group)
        if (!group.count(Multiply(a, b))) closed = false;
    EXPECT_TRUE(closed);
  }
}

TEST(SpaceGroupTable, TellingRows) {
  struct Row {
    int Number, Class, K, Centric, Translations, Lattice;
    const char* Schoenflies;
    const char* Symbol;
  };
  const Row rows[] = {
      {1, 1, 1, 0, 0, 0, "C1/1", "P1"},          {14, 3, 2, 1, 0, 0, "C5/2h", "P21/b"},
      {-14, 2, 2, 1, 0, 0, "C5/2h", "P21/c"},    {62, 4, 4, 1, 0, 0, "D16/2h", "Pnma"},
      {-166, 12, 6, 1, 2, 6, "D5/3d", "R-3m"},   {225, 8, 24, 1, 3, 4, "O5/h", "Fm3m"},
      {227, 8, 48, 0, 3, 4, "O7/h", "Fd3m"},     {-227, 8, 24, 1, 3, 4, "O7/h", "Fd3m"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Number);
    const Record& r = Find(row.Number);
    EXPECT_EQ(r.Class, row.Class);
    EXPECT_EQ(r.K, row.K);
    EXPECT_EQ(r.Centric, row.Centric);
    EXPECT_EQ(r.Translations, row.Translations);
    EXPECT_EQ(r.Lattice, row.Lattice);
    EXPECT_EQ(r.Schoenflies, row.Schoenflies);
    EXPECT_EQ(r.Symbol, row.Symbol);
  }
  EXPECT_EQ(Find(-166).Header.substr(25, 12), "231313132323");
  // The three face-centring vectors (0, 1/2, 1/2), (1/2, 0, 1/2) and (1/2, 1/2, 0).
  EXPECT_EQ(Find(225).Header.substr(25, 18), "001212120012121200");
  EXPECT_EQ(Find(227).Header.substr(25, 18), "001212120012121200");
}

// One class code per Laue class and choice of axes: 1 -1, 2 2/m (b), 3 2/m (c), 4 mmm,
// 5 4/m, 6 4/mmm, 7 m3, 8 m3m, 9 -3 (hexagonal axes), 10 -3 (rhombohedral axes),
// 11 -3m (rhombohedral axes), 12 -3m1, 13 -31m, 14 6/m, 15 6/mmm. Two groups of each,
// the second of a lower point group of the same Laue class where there is one.
TEST(SpaceGroupTable, ClassCodeFollowsTheLaueClass) {
  // Each row holds a class and two group numbers. The first record of a rhombohedral group is on
  // rhombohedral axes and its negative on hexagonal axes, so 148 is class 10 and -148 class 9.
  const int cases[][3] = {
      {1, 2, 1},       {2, -14, -4},    {3, 14, 4},      {4, 62, 16},     {5, 83, 81},
      {6, 123, 111},   {7, 200, 195},   {8, 225, 215},   {9, 147, -148},  {10, 148, 146},
      {11, 166, 155},  {12, -166, 150}, {13, 162, 149},  {14, 175, 174},  {15, 191, 187},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Find(c[1]).Class, c[0]) << c[1];
    EXPECT_EQ(Find(c[2]).Class, c[0]) << c[2];
  }
}

TEST(SpaceGroupTable, AxesOfMonoclinicAndRhombohedralSettings) {
  // P2: the two-fold along c in the first setting, along b in the second.
  const Op along_c{{-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 0}};
  const Op along_b{{-1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 0, 0}};
  EXPECT_FALSE(Find(3).Ops[1] < along_c || along_c < Find(3).Ops[1]);
  EXPECT_FALSE(Find(-3).Ops[1] < along_b || along_b < Find(-3).Ops[1]);
  // For rhombohedral groups, the first setting is primitive with lattice 0. The second has lattice
  // 6 and the two centring vectors (8, 4, 4) and (4, 8, 8) in twelfths.
  for (int n : {146, 148, 155, 160, 161, 166, 167}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Find(n).Lattice, 0);
    EXPECT_EQ(Find(n).Translations, 0);
    EXPECT_EQ(Find(-n).Lattice, 6);
    EXPECT_EQ(Find(-n).Header.substr(25, 12), "231313132323");
  }
}

TEST(SpaceGroupTable, ExtraRecordsAsGiven) {
  const Record& r231 = Find(231);
  const Record& r232 = Find(232);
  const Record& r234 = Find(234);
  for (const Record* r : {&r231, &r232, &r234}) {
    EXPECT_EQ(r->Class, 2);
    EXPECT_EQ(r->Centric, 1);
    // A 26-character symbol line is too short for a Schoenflies symbol or a space-group symbol, so
    // both stay empty.
    EXPECT_EQ(r->SymbolLine.size(), 26u);
  }
  EXPECT_EQ(r231.OpLines.size(), 2u);
  // The line parses as a translation of (6, 0, 6) twelfths with rotation diag(1, -1, 1), as
  // operation 2; record 232 adds 1/2 along y.
  EXPECT_EQ(r231.OpLines[1], "  1  2  1  0  0  0  0  0 -1  0  1  2  0  0  1  2");
  EXPECT_EQ(r232.OpLines[1], "  1  2  1  0  0  1  2  0 -1  0  1  2  0  0  1  2");
  EXPECT_EQ(r231.Lattice, 0);
  EXPECT_EQ(r234.Lattice, 5);
  // This slice holds a translation count of 1, then blanks, then the single centring vector (1/2,
  // 1/2, 1/2).
  EXPECT_EQ(r234.Header.substr(16, 15), "   1     121212");
  ASSERT_EQ(r234.OpLines.size(), 4u);
  EXPECT_EQ(r234.OpLines[1], "  1  2  1  0  0  0  0  0  1  0  0  0  0  0  1  2");
  EXPECT_EQ(r234.OpLines[2], "  1  2  1  0  0  1  2  0 -1  0  0  0  0  0 -1  3");
  EXPECT_EQ(r234.OpLines[3], "  0  0 -1  0  0  1  2  0  1  0  1  2  0  0 -1  4");
}
