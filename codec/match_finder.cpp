#include "match_finder.h"

namespace vantrel::detail {

namespace {

constexpr int RootSlot = WindowSize + 1;  // TreeRight[RootSlot + b]: top of tree b

// Replaces the link from x's parent to x by a link to `to`.
inline void Relink(TCoder& c, int x, int to) {
  const int y = c.TreeParent[x];
  if (c.TreeRight[y] == x) {
    c.TreeRight[y] = static_cast<int16_t>(to);
  } else {
    c.TreeLeft[y] = static_cast<int16_t>(to);
  }
}

}  // namespace

void TreeInit(TCoder& c) {
  for (int i = RootSlot; i < RootSlot + 256; ++i) c.TreeRight[i] = NilNode;
  for (int i = 0; i <= WindowSize; ++i) c.TreeParent[i] = NilNode;
}

void TreeInsert(TCoder& c, int16_t r) {
  const uint8_t* key = &c.Window[r];
  c.TreeLeft[r] = c.TreeRight[r] = NilNode;
  c.MatchLen = 0;
  int x = RootSlot + key[0];
  int sign = 1;
  for (;;) {
    int16_t* link = sign >= 0 ? &c.TreeRight[x] : &c.TreeLeft[x];
    if (*link == NilNode) {
      *link = r;
      c.TreeParent[r] = static_cast<int16_t>(x);
      return;
    }
    x = *link;
    const uint8_t* other = &c.Window[x];
    int i = 1;
    while (i < MaxMatch && key[i] == other[i]) ++i;
    if (i < MaxMatch) sign = key[i] - other[i];
    if (i > MatchThreshold) {
      const auto d = static_cast<int16_t>(((r - x) & (WindowSize - 1)) - 1);
      if (i > c.MatchLen) {
        c.MatchLen = static_cast<int16_t>(i);
        c.MatchPos = d;
      } else if (i == c.MatchLen && d < c.MatchPos) {
        c.MatchPos = d;
      }
    }
    if (i == MaxMatch) break;
  }
  // Equal keys: r takes x's place and x leaves the tree. A NilNode child makes
  // its parent write land in the unused entry TreeParent[NilNode].
  c.TreeParent[r] = c.TreeParent[x];
  c.TreeLeft[r] = c.TreeLeft[x];
  c.TreeRight[r] = c.TreeRight[x];
  c.TreeParent[c.TreeLeft[x]] = r;
  c.TreeParent[c.TreeRight[x]] = r;
  Relink(c, x, r);
  c.TreeParent[x] = NilNode;
}

void TreeDelete(TCoder& c, int16_t p) {
  if (c.TreeParent[p] == NilNode) return;
  int q;
  if (c.TreeRight[p] == NilNode) {
    q = c.TreeLeft[p];
  } else if (c.TreeLeft[p] == NilNode) {
    q = c.TreeRight[p];
  } else {
    // Two children: the rightmost node of the left subtree takes p's place.
    q = c.TreeLeft[p];
    if (c.TreeRight[q] != NilNode) {
      do q = c.TreeRight[q];
      while (c.TreeRight[q] != NilNode);
      c.TreeRight[c.TreeParent[q]] = c.TreeLeft[q];
      c.TreeParent[c.TreeLeft[q]] = c.TreeParent[q];
      c.TreeLeft[q] = c.TreeLeft[p];
      c.TreeParent[c.TreeLeft[p]] = static_cast<int16_t>(q);
    }
    c.TreeRight[q] = c.TreeRight[p];
    c.TreeParent[c.TreeRight[p]] = static_cast<int16_t>(q);
  }
  c.TreeParent[q] = c.TreeParent[p];
  Relink(c, p, q);
  c.TreeParent[p] = NilNode;
}

}  // namespace vantrel::detail
