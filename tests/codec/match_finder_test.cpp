// The match finder's trees, checked against their links.
#include "match_finder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vantrel::detail {
namespace {

constexpr int RootSlot = WindowSize + 1;  // TreeRight[RootSlot + b] tops tree b

class MatchFinder : public ::testing::Test {
 protected:
  void SetUp() override {
    InitTables(*coder);
    TreeInit(*coder);
  }
  void TearDown() override { FreeTables(*coder); }

  // Sets the 60 key bytes at p: `prefix`, then `rest` up to the end of the key.
  void Key(int p, const std::string& prefix, uint8_t rest) {
    std::memset(coder->Window + p, rest, MaxMatch);
    std::memcpy(coder->Window + p, prefix.data(), prefix.size());
  }
  // TreeInsert and TreeDelete on the coder's own fields, as the format
  // describes them: MatchLen and MatchPos in the coder.
  void Insert(int p) {
    TMatch m{coder->MatchLen, coder->MatchPos};
    TreeInsert(TTrees(*coder), p, m);
    coder->MatchLen = static_cast<int16_t>(m.Len);
    coder->MatchPos = static_cast<int16_t>(m.Pos);
  }
  void Delete(int p) { TreeDelete(TTrees(*coder), p); }
  int Left(int p) const { return coder->TreeLeft[p]; }
  int Right(int p) const { return coder->TreeRight[p]; }
  int Parent(int p) const { return coder->TreeParent[p]; }
  int Top(uint8_t b) const { return coder->TreeRight[RootSlot + b]; }

  // Checks the links and the key order of tree b; gives its positions in order.
  std::vector<int> InOrder(uint8_t b) {
    std::vector<int> out;
    Walk(Top(b), RootSlot + b, out);
    for (size_t i = 1; i < out.size(); ++i) {
      EXPECT_LT(std::memcmp(coder->Window + out[i - 1], coder->Window + out[i], MaxMatch), 0)
          << "keys of " << out[i - 1] << " and " << out[i] << " out of order";
    }
    for (int p : out) EXPECT_EQ(coder->Window[p], b) << "position " << p << " in tree " << int{b};
    return out;
  }
  void Walk(int x, int parent, std::vector<int>& out) {
    if (x == NilNode) return;
    ASSERT_EQ(Parent(x), parent) << "parent link of " << x;
    ASSERT_LT(out.size(), size_t{WindowSize}) << "cycle";
    Walk(Left(x), x, out);
    out.push_back(x);
    Walk(Right(x), x, out);
  }

  std::unique_ptr<TCoder> coder = NewCoder();
};

TEST_F(MatchFinder, FirstInsertBecomesTheTopAndReportsNothing) {
  Key(100, "q", 'z');
  coder->MatchPos = 321;
  coder->MatchLen = 17;
  Insert(100);
  EXPECT_EQ(Top('q'), 100);
  EXPECT_EQ(Parent(100), RootSlot + 'q');
  EXPECT_EQ(Left(100), NilNode);
  EXPECT_EQ(Right(100), NilNode);
  EXPECT_EQ(coder->MatchLen, 0);
  EXPECT_EQ(coder->MatchPos, 321) << "left as an earlier insertion set it";
}

struct PrefixCase {
  std::string older;
  std::string newer;
  int matchLen;  // 0: not reported
};

TEST_F(MatchFinder, SharedPrefixesOfOneOrTwoBytesAreNotReported) {
  const PrefixCase cases[] = {
      {"ax", "ay", 0},
      {"abx", "aby", 0},
      {"abcx", "abcy", 3},
      {"abcdefx", "abcdefy", 6},
  };
  for (const PrefixCase& c : cases) {
    SCOPED_TRACE(c.newer);
    TreeInit(*coder);
    Key(100, c.older, '1');
    Key(300, c.newer, '2');
    Insert(100);
    coder->MatchPos = 555;
    Insert(300);
    EXPECT_EQ(coder->MatchLen, c.matchLen);
    EXPECT_EQ(coder->MatchPos, c.matchLen > 0 ? 300 - 100 - 1 : 555);
    EXPECT_EQ(InOrder('a').size(), 2u);
  }
}

TEST_F(MatchFinder, EqualKeyReplacesTheOlderPosition) {
  // Older node 200 with two children; 250 repeats its key in all 60 bytes.
  Key(100, "m", '!');
  Key(200, "mq", 'q');
  Key(300, "ma", 'a');
  Key(400, "mz", 'z');
  Key(500, "mq", 'q');
  for (int p : {100, 200, 300, 400}) Insert(p);
  ASSERT_EQ(Parent(200), 100);
  ASSERT_EQ(Left(200), 300);
  ASSERT_EQ(Right(200), 400);

  Insert(500);
  EXPECT_EQ(coder->MatchLen, MaxMatch);
  EXPECT_EQ(coder->MatchPos, 500 - 200 - 1);
  EXPECT_EQ(Parent(200), NilNode) << "the older position left the tree";
  EXPECT_EQ(Parent(500), 100);
  EXPECT_EQ(Right(100), 500);
  EXPECT_EQ(Left(500), 300);
  EXPECT_EQ(Right(500), 400);
  EXPECT_EQ(Parent(300), 500);
  EXPECT_EQ(Parent(400), 500);
  EXPECT_THAT(InOrder('m'), ::testing::ElementsAre(100, 300, 500, 400));

  // Deleting the replaced position later changes nothing.
  std::vector<int16_t> left(coder->TreeLeft, coder->TreeLeft + WindowSize + 1);
  std::vector<int16_t> right(coder->TreeRight, coder->TreeRight + WindowSize + 257);
  std::vector<int16_t> parent(coder->TreeParent, coder->TreeParent + WindowSize + 1);
  Delete(200);
  EXPECT_TRUE(std::equal(left.begin(), left.end(), coder->TreeLeft));
  EXPECT_TRUE(std::equal(right.begin(), right.end(), coder->TreeRight));
  EXPECT_TRUE(std::equal(parent.begin(), parent.end(), coder->TreeParent));
}

TEST_F(MatchFinder, EqualKeyReplacingTheTopRelinksTheRootSlot) {
  Key(100, "e", 'e');
  Key(300, "e", 'e');
  Insert(100);
  Insert(300);
  EXPECT_EQ(coder->MatchLen, MaxMatch);
  EXPECT_EQ(Top('e'), 300);
  EXPECT_EQ(Parent(300), RootSlot + 'e');
  EXPECT_EQ(Parent(100), NilNode);
}

struct NearerCase {
  const char* name;
  int first, second;  // inserted in this order; both share 10 bytes with r
  int r;
  int matchPos;
};

TEST_F(MatchFinder, NearerOfEqualLengthCandidatesOnThePathWins) {
  // The first inserted holds "abcdefghijX..", the second "abcdefghijZ.."; r,
  // "abcdefghijY..", passes both on its way down.
  const NearerCase cases[] = {
      {"far met first", 100, 200, 300, 300 - 200 - 1},
      {"near met first", 200, 100, 300, 300 - 200 - 1},
      {"across the ring's end", 4000, 3900, 10, (10 - 4000 + WindowSize) - 1},
  };
  for (const NearerCase& c : cases) {
    SCOPED_TRACE(c.name);
    TreeInit(*coder);
    Key(c.first, "abcdefghijX", 'x');
    Key(c.second, "abcdefghijZ", 'x');
    Key(c.r, "abcdefghijY", 'x');
    Insert(c.first);
    Insert(c.second);
    Insert(c.r);
    EXPECT_EQ(coder->MatchLen, 10);
    EXPECT_EQ(coder->MatchPos, c.matchPos);
  }
}

TEST_F(MatchFinder, DistanceZeroOverlapsTheNewKey) {
  Key(100, "", 'r');  // a run of 'r' from 100 to 160
  coder->Window[160] = 'r';
  Insert(100);
  Insert(101);
  EXPECT_EQ(coder->MatchLen, MaxMatch);
  EXPECT_EQ(coder->MatchPos, 0);
}

// Keys that first differ at byte `at`, in bytes on both sides of 0x80: the
// descent and the link the new node takes must order them as unsigned bytes,
// in the first 8 bytes compared and in the tail alike, whichever way the new
// node's link is found.
TEST_F(MatchFinder, KeysOrderAsUnsignedBytesWhereverTheyDiffer) {
  const auto lastStep = [](const TTrees& t, int p, TMatch& m) { TreeInsert(t, p, m); };
  const auto compareAgain = [](const TTrees& t, int p, TMatch& m) {
    TreeInsert<TLinkBy::CompareAgain>(t, p, m);
  };
  const struct {
    const char* name;
    void (*insert)(const TTrees&, int, TMatch&);
  } ways[] = {{"link from the last step", lastStep}, {"link by comparing again", compareAgain}};
  for (const auto& way : ways) {
    for (int at : {1, 8, 9, 16, 17, 51, 52, 59}) {
      SCOPED_TRACE(std::string(way.name) + ", first difference at byte " + std::to_string(at));
      TreeInit(*coder);
      const uint8_t bytes[] = {0x80, 0x7f, 0xff, 0x00, 0x81};
      int p = 100;
      for (uint8_t b : bytes) {
        Key(p, std::string(static_cast<size_t>(at), 'u') + static_cast<char>(b), 'u');
        TMatch m{0, 0};
        way.insert(TTrees(*coder), p, m);
        if (p > 100) {
          EXPECT_EQ(m.Len, at > MatchThreshold ? at : 0);
        }
        p += 100;
      }
      // In key order: 0x00 (400), 0x7f (200), 0x80 (100), 0x81 (500), 0xff (300).
      EXPECT_THAT(InOrder('u'), ::testing::ElementsAre(400, 200, 100, 500, 300));
    }
  }
}

// ---- TreeDelete ------------------------------------------------------------

// Keys "k" + one ordering byte: they share one byte, so no match is reported
// and the tree's shape follows the insertion order alone.
class TreeShape : public MatchFinder {
 protected:
  int At(uint8_t v) const { return 100 + 60 * (v / 2); }  // v < 130, no two with one v / 2
  void Build(std::initializer_list<uint8_t> values) {
    for (uint8_t v : values) {
      Key(At(v), std::string{'k', static_cast<char>(v)}, v);
      Insert(At(v));
      ASSERT_EQ(coder->MatchLen, 0);
    }
  }
  std::vector<int> Positions(std::initializer_list<uint8_t> values) {
    std::vector<int> out;
    for (uint8_t v : values) out.push_back(At(v));
    return out;
  }
};

TEST_F(TreeShape, DeletingALeafClearsItsParentsLink) {
  Build({50, 30, 70, 20});
  Delete(At(20));
  EXPECT_EQ(Left(At(30)), NilNode);
  EXPECT_EQ(Parent(At(20)), NilNode);
  EXPECT_EQ(InOrder('k'), Positions({30, 50, 70}));
}

TEST_F(TreeShape, DeletingANodeWithOneChildLiftsTheChild) {
  Build({50, 30, 20, 70, 75});
  Delete(At(30));  // left child only
  EXPECT_EQ(Left(At(50)), At(20));
  EXPECT_EQ(Parent(At(20)), At(50));
  Delete(At(70));  // right child only
  EXPECT_EQ(Right(At(50)), At(75));
  EXPECT_EQ(Parent(At(75)), At(50));
  EXPECT_EQ(InOrder('k'), Positions({20, 50, 75}));
}

TEST_F(TreeShape, LeftChildWithoutRightChildTakesTheDeletedPlace) {
  Build({50, 30, 70, 20, 60});
  Delete(At(50));
  EXPECT_EQ(Top('k'), At(30));
  EXPECT_EQ(Parent(At(30)), RootSlot + 'k');
  EXPECT_EQ(Left(At(30)), At(20)) << "keeps its own left subtree";
  EXPECT_EQ(Right(At(30)), At(70)) << "takes over the right subtree";
  EXPECT_EQ(Parent(At(70)), At(30));
  EXPECT_EQ(InOrder('k'), Positions({20, 30, 60, 70}));
}

TEST_F(TreeShape, RightmostOfTheLeftSubtreeTakesTheDeletedPlace) {
  Build({50, 30, 70, 20, 40, 35, 45, 43, 80});
  Delete(At(50));
  // 45, the rightmost of 50's left subtree, moves up; its left child 43 goes
  // to 40's right.
  EXPECT_EQ(Top('k'), At(45));
  EXPECT_EQ(Parent(At(45)), RootSlot + 'k');
  EXPECT_EQ(Left(At(45)), At(30));
  EXPECT_EQ(Right(At(45)), At(70));
  EXPECT_EQ(Parent(At(30)), At(45));
  EXPECT_EQ(Parent(At(70)), At(45));
  EXPECT_EQ(Right(At(40)), At(43));
  EXPECT_EQ(Parent(At(43)), At(40));
  EXPECT_EQ(InOrder('k'), Positions({20, 30, 35, 40, 43, 45, 70, 80}));
}

TEST_F(TreeShape, DeletingTheLastNodeEmptiesTheTree) {
  Build({50});
  Delete(At(50));
  EXPECT_EQ(Top('k'), NilNode);
  EXPECT_EQ(Parent(At(50)), NilNode);
  Delete(At(50));  // no longer in a tree: nothing happens
  Delete(At(10));  // never inserted
  EXPECT_EQ(Top('k'), NilNode);
}

// ---- Against a brute-force search ------------------------------------------

// Positions slide through the window as in an encoder: each one enters, the
// one `live` places back leaves. The length reported must be the longest
// prefix that any position still held shares with the new key.
TEST_F(MatchFinder, ReportsTheLongestPrefixOfAnyHeldPosition) {
  const auto run = [&](uint32_t seed, unsigned letters, int live) {
    std::mt19937 rng(seed);
    // Random letters with copies of earlier stretches, so that matches of
    // every length up to 60 occur, and equal keys.
    uint8_t* w = coder->Window;
    const int end = WindowSize + MaxMatch - 1;
    for (int i = 0; i < end;) {
      if (i > 300 && rng() % 40 == 0) {
        int from = i - 1 - static_cast<int>(rng() % 250);
        for (int n = 40 + static_cast<int>(rng() % 60); n > 0 && i < end; --n) w[i++] = w[from++];
      } else {
        w[i++] = static_cast<uint8_t>('a' + rng() % letters);
      }
    }
    TreeInit(*coder);
    const auto lcp = [&](int a, int b) {
      int i = 0;
      while (i < MaxMatch && coder->Window[a + i] == coder->Window[b + i]) ++i;
      return i;
    };
    int full = 0;
    for (int r = 0; r < WindowSize; ++r) {
      if (r >= live) Delete(r - live);
      Insert(r);
      int best = 0;
      for (int x = std::max(0, r - live + 1); x < r; ++x) best = std::max(best, lcp(x, r));
      const int expected = best > MatchThreshold ? best : 0;
      ASSERT_EQ(coder->MatchLen, expected) << "position " << r;
      if (expected > 0) {
        const int x = r - coder->MatchPos - 1;
        ASSERT_GE(x, r - live + 1) << "position " << r;
        ASSERT_EQ(lcp(x, r), expected) << "position " << r;
      }
      full += expected == MaxMatch;
      if (r % 1024 == 1023) {
        size_t held = 0;
        for (int b = 0; b < 256; ++b) held += InOrder(static_cast<uint8_t>(b)).size();
        EXPECT_LE(held, static_cast<size_t>(live));
      }
    }
    EXPECT_GT(full, 0) << "equal keys were replaced along the way";
  };
  run(1, 2, 300);
  run(2, 4, 120);
}

}  // namespace
}  // namespace vantrel::detail
