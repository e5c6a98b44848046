// The match finder of the best encoder: for a position, every useful match.
//
// The standard encoder needs one match per position and its finder's trees
// must evolve exactly as the format's encoder defines them. The best encoder
// prices every length a position can copy, so it has a finder of its own,
// which reports for each length from 3 up to the longest match the nearest
// copy that reaches it, as a short list of (length, distance) pairs: lengths
// rising, each the longest that its distance gives.
//
// Positions are numbers on one line that never wraps: the history before the
// input, then the input. Each key (the up to 60 bytes that start at a
// position) is a node of the binary search tree of its first three bytes'
// hash. Unlike the standard finder's trees these are ordered by age as well:
// every insertion makes the new position the root, and the walk down from the
// old root splits the old tree into the keys smaller and larger than the new
// one, which become its two subtrees. So every node is newer than the nodes
// below it: the walk meets the copies nearest first, and the first node out of
// reach ends the walk, its whole subtree being older still. Nothing is ever
// deleted; a position's slot (its number mod 4096) is reused once it is out of
// reach. The walk visits at most NodeCap nodes (a deeper cut lost 0.02 % on
// the sample files), which keeps the time per position bounded on any input.
#pragma once

#include <cstdint>

#include "coder.h"

namespace vantrel::detail {

// Distances stay within the 4036 positions behind the current one that every
// decoder holds the same as the encoder: 0..4035.
inline constexpr int MaxSafeDistance = InitialFill - 1;

// One match: copy Len (3..60) bytes that start Distance + 1 positions back.
struct TCandidate {
  uint16_t Distance;
  uint8_t Len;
};

class TBestFinder {
 public:
  static constexpr int NodeCap = 32;
  // A list has at most one entry per node visited.
  static constexpr int MaxCandidates = NodeCap;

  // Forgets every position entered so far.
  void Reset();

  // Enters position p and lists its matches. `key` points at p's byte in a
  // buffer that holds the MaxSafeDistance + 1 bytes before it and `limit`
  // bytes from it (limit: 0..60, the bytes up to the end of the input); at
  // most `limit` bytes are compared. Positions must be entered in rising
  // order, each above MaxSafeDistance + 1 (so that the link value None is
  // out of reach); one with a limit below 3 may be left out, as may any other
  // (it is then never found). Returns the number of pairs written to `out`.
  int Insert(const uint8_t* key, uint64_t p, int limit, TCandidate* out);

  static constexpr int HashBits = 14;

 private:
  static constexpr uint64_t None = 0;  // out of reach of every position >= 4096
  uint64_t head_[1 << HashBits];
  uint64_t smaller_[WindowSize];  // per slot: the subtree of smaller keys
  uint64_t larger_[WindowSize];
};

}  // namespace vantrel::detail
