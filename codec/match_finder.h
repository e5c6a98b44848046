// The match finder: 256 binary search trees over window positions.
//
// Every position the encoder has entered is a node of the tree for its first
// byte, ordered by its key: the 60 bytes that start at it (the mirror bytes
// behind the ring make those contiguous). Keys are compared as unsigned bytes.
// Inserting a position descends its tree once; the in-order neighbours of the
// new key lie on that path, so the longest common prefix met on the way down
// is the longest match in the tree. Among equal lengths the nearest position
// met on the path wins. A tree holds one node per key: a new position with a
// key equal in all 60 bytes replaces the older one, so a full-length match is
// always the most recent. Links are 16-bit indices; NilNode means none, and
// TreeRight[4097 + b] is the root slot of the tree for first byte b.
#pragma once

#include "coder.h"

namespace vantrel::detail {

// Empties all trees: root slots and parent links become NilNode.
void TreeInit(TCoder& c);

// Enters r (in no tree, key in place) and sets MatchLen (0, or 3..60) and,
// with a non-zero MatchLen, MatchPos: the distance ((r - x) mod 4096) - 1.
void TreeInsert(TCoder& c, int16_t r);

// Removes p from its tree; does nothing when p is in none.
void TreeDelete(TCoder& c, int16_t p);

}  // namespace vantrel::detail
