/*
 * Runs the header's inline tree operations on a coder's own arrays and match fields.
 */
#include "match_finder.h"

namespace vantrel::detail {

void TreeInit(TCoder& c) {
  for (int i = RootSlot; i < RootSlot + 256; ++i) c.TreeRight[i] = NilNode;
  for (int i = 0; i <= WindowSize; ++i) c.TreeParent[i] = NilNode;
}

void TreeInsert(TCoder& c, int16_t r) {
  // MatchPos goes in too, since a search that finds no match hands it back unchanged.
  TMatch m{c.MatchLen, c.MatchPos};
  TreeInsert(TTrees(c), r, m);
  c.MatchLen = static_cast<int16_t>(m.Len);
  c.MatchPos = static_cast<int16_t>(m.Pos);
}

void TreeDelete(TCoder& c, int16_t p) {
  TreeDelete(TTrees(c), p);
}

}  // namespace vantrel::detail
