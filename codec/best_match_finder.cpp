#include "best_match_finder.h"

#include <algorithm>
#include <bit>

#include "byte_order.h"

namespace vantrel::detail {

namespace {

inline uint32_t Hash3(const uint8_t* p) {
  const uint32_t v = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  return (v * 2654435761u) >> (32 - TBestFinder::HashBits);
}

// The number of leading bytes a and b share, given that they share `from`,
// up to `limit`. Big-endian loads compare as the bytes do.
inline int CommonLength(const uint8_t* a, const uint8_t* b, int from, int limit) {
  int n = from;
  while (n + 8 <= limit) {
    const uint64_t x = LoadBigEndian64(a + n) ^ LoadBigEndian64(b + n);
    if (x != 0) return n + (std::countl_zero(x) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

void TBestFinder::Reset() {
  std::fill(std::begin(head_), std::end(head_), None);
  std::fill(std::begin(smaller_), std::end(smaller_), None);
  std::fill(std::begin(larger_), std::end(larger_), None);
}

int TBestFinder::Insert(const uint8_t* key, uint64_t p, int limit, TCandidate* out) {
  if (limit < MatchThreshold + 1) return 0;
  uint64_t& head = head_[Hash3(key)];
  uint64_t node = head;
  head = p;
  // The links where the next node with a smaller and a larger key than p's
  // goes, and how many leading bytes p shares with every key on that side.
  uint64_t* smallerLink = &smaller_[p & (WindowSize - 1)];
  uint64_t* largerLink = &larger_[p & (WindowSize - 1)];
  int smallerLen = 0;
  int largerLen = 0;
  int best = MatchThreshold;
  int n = 0;
  for (int visited = 0;; ++visited) {
    const uint64_t delta = p - node;
    if (delta > MaxSafeDistance + 1 || visited == NodeCap) {
      *smallerLink = *largerLink = None;
      break;
    }
    const uint8_t* other = key - delta;
    const int len = CommonLength(key, other, std::min(smallerLen, largerLen), limit);
    if (len > best) {
      best = len;
      out[n++] = {static_cast<uint16_t>(delta - 1), static_cast<uint8_t>(len)};
    }
    const size_t slot = node & (WindowSize - 1);
    if (len == limit) {
      // The same key as far as p's reaches: p takes the node's place.
      *smallerLink = smaller_[slot];
      *largerLink = larger_[slot];
      break;
    }
    if (other[len] < key[len]) {
      *smallerLink = node;
      smallerLink = &larger_[slot];
      node = *smallerLink;
      smallerLen = len;
    } else {
      *largerLink = node;
      largerLink = &smaller_[slot];
      node = *largerLink;
      largerLen = len;
    }
  }
  return n;
}

}  // namespace vantrel::detail
