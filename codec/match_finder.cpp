/*
 * Resets the match trees, which TreeInsert needs beforehand.
 */
#include "match_finder.h"

namespace vantrel::detail {

void TreeInit(TCoder& c) {
  for (int i = RootSlot; i < RootSlot + 256; ++i) c.TreeRight[i] = NilNode;
  // TreeDelete skips nodes without a parent; TreeInsert sets child links itself.
  for (int i = 0; i <= WindowSize; ++i) c.TreeParent[i] = NilNode;
}

}  // namespace vantrel::detail
