// The adaptive Huffman model of the 314 code symbols, and the fixed distance code.
//
// Encoder and decoder start from the same tree (InitModel) and apply the same
// update after every symbol (UpdateModel), so the trees stay identical with no
// side information in the stream. Nodes live at positions 0..626 in sibling
// order (weights non-decreasing by position); the root is at RootNode and the
// children of an internal node sit at 2t and 2t+1. A symbol's code is the path
// from the root to its leaf, each node below the root giving the lowest bit of
// its position.
#pragma once

#include <bit>

#include "coder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel::detail {

// The initial tree: every leaf weighs 1 and sits at the position of its symbol;
// internal nodes pair positions (0,1), (2,3), ... in order.
void InitModel(TCoder& c);

// Adds one to the weight of symbol s and of every node on its path to the
// root, moving each node behind its run of equal weight to keep sibling order.
// Rebuilds first when the root weight has reached MaxWeight.
void UpdateModel(TCoder& c, uint16_t s);

// A fresh tree on the leaves' halved weights (rounded up).
void RebuildModel(TCoder& c);

// Writes the code of s, root side first, then updates the model.
// Codes can be up to 21 bits long; all of them are written.
void EncodeSymbol(TCoder& c, uint16_t s);

// Reads one code, bit by bit down the tree, then updates the model.
uint16_t DecodeSymbol(TCoder& c);

// A distance (0..4095): prefix code of its upper 6 bits, then the lower 6 bits.
void EncodeDistance(TCoder& c, uint16_t d);
uint16_t DecodeDistance(TCoder& c);

// ---- The update on the arrays themselves, for the runs' loops -------------

inline constexpr int FirstLeafLink = NodeCount;  // HuffChild values from here on mark a leaf

// No code is longer than 21 bits: a leaf at depth d needs a root weight of at
// least Fibonacci(d + 2), and the root weighs at most 32768 < Fibonacci(24).
inline constexpr int MaxCodeLength = 21;

// What a decoder's table of the tree's top must hear of: the exchanges at the
// positions it walks through (Watched), as a list of the positions moved, so
// that it can bring only their part of itself up to date. A rebuild, or more
// exchanges than the list holds, make all of it stale.
struct TTopWatch {
  static constexpr int MaxMoved = 8;
  static constexpr uint8_t AllStale = MaxMoved + 1;
  uint8_t Watched[NodeCount] = {};
  uint8_t Count = AllStale;           // positions in Moved, or AllStale
  uint16_t Moved[MaxMoved + 3] = {};  // and room for Note's stores past it

  // Adds a and b to the list if `watched`, or makes all of it stale when the
  // list is full; the stores past the list when not are harmless. Without a
  // branch: the test waits for the exchange's scan, and as a branch it was
  // mispredicted late (unpacking 1.3 % faster; medians of 19 interleaved
  // runs on one CPU).
  void Note(bool watched, int a, int b) {
    Moved[Count] = static_cast<uint16_t>(a);
    Moved[Count + 1] = static_cast<uint16_t>(b);
    const auto next = static_cast<uint8_t>(Count + 2 > MaxMoved ? AllStale : Count + 2);
    Count = watched ? next : Count;
  }
};

// The model's arrays, held in a local copy so that the pointers stay in
// registers across the runs' byte stores.
struct THuffTree {
  uint16_t* Weight;
  int16_t* Parent;
  int16_t* Child;
  TTopWatch* Watch = nullptr;  // optional: a decoder's table of the tree's top
  explicit THuffTree(const TCoder& c)
      : Weight(c.HuffWeight), Parent(c.HuffParent), Child(c.HuffChild) {}
};

// Points the parent entries of what the HuffChild value `child` names (a leaf's
// symbol entry, or both children of an internal node) at `parent`. A leaf's
// entry is stored twice instead of the second store taking a branch: whether
// an exchange moves a leaf or a subtree is not to be foreseen (unpacking 50 MiB
// of a large shared library 3.7 % faster, text 1.3 %; whole processes, medians
// of 11 alternated runs).
inline void AdoptChildren(const THuffTree& t, int child, int parent) {
  t.Parent[child] = static_cast<int16_t>(parent);
  t.Parent[child + static_cast<int>(child < FirstLeafLink)] = static_cast<int16_t>(parent);
}

// The node at `node` has just been incremented to w, which is more than its
// right neighbour weighs: moves its subtree to l, the last position of its
// run of equal (old) weight, and returns l. The sentinel ends the scan.
// The scan looks at 8 weights at once: its end varies from one exchange to
// the next, so a loop mispredicts its exit about once per exchange. Unpacking
// fireworks.jpeg (0.9 exchanges a symbol, runs of about 4) went from 31 to
// 38 MB/s with it, the sample files as one from 63 to 72 (medians of 15).
inline int ExchangeNodes(const THuffTree& t, int node, uint16_t w) {
  int l = node + 1;
#if defined(__SSE2__)
  {
    // The next 8 weights at once. None of them weighs less than the node did
    // before its increment (w - 1), so the run is those that weigh just that:
    // an equality test, with no saturating subtract on the exchange's chain
    // of dependent steps (the sample files as one 46.6 -> 47.0 MB/s, medians
    // of 25 interleaved runs on one CPU; fireworks.jpeg unchanged).
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.Weight + node + 2));
    const auto same = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi16(next, _mm_set1_epi16(static_cast<short>(w - 1)))));
    if (same != 0xFFFF) {
      l += std::countr_one(same) / 2;
    } else {
      l += 8;
      while (w > t.Weight[l + 1]) ++l;
    }
  }
#else
  while (w > t.Weight[l + 1]) ++l;
#endif
  if (t.Watch) t.Watch->Note((t.Watch->Watched[node] | t.Watch->Watched[l]) != 0, node, l);
  t.Weight[node] = t.Weight[l];
  t.Weight[l] = w;
  const int i = t.Child[node];
  AdoptChildren(t, i, l);
  const int j = t.Child[l];
  t.Child[l] = static_cast<int16_t>(i);
  AdoptChildren(t, j, node);
  t.Child[node] = static_cast<int16_t>(j);
  return l;
}

// The parent of the node at `node`, for the chase up the tree. The compiler
// would compute node * 2 into a register once for both arrays and address
// them from it, which puts an addition between each load of a parent and the
// next; one load with a scaled index leaves only the loads on that chain
// (unpacking 2 % faster; medians of 11 to 15 interleaved runs).
inline unsigned ParentOf(const THuffTree& t, unsigned node) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  unsigned parent;
  // "memory": the load must stay after the exchanges' stores to Parent.
  asm("movzwl (%1,%2,2), %0"
      : "=r"(parent)
      : "r"(t.Parent), "r"(static_cast<uint64_t>(node))
      : "memory");
  return parent;
#else
  return static_cast<uint16_t>(t.Parent[node]);
#endif
}

// Increments every node from `node` up to the root, exchanging where needed.
// Positions are taken as unsigned 16-bit values, which the compiler loads
// without a sign extension on the chase's chain of dependent loads, and the
// weights through one pointer; with the decoder's path kept in 16-bit entries
// too, unpacking fireworks.jpeg took 284 instructions a byte instead of 316
// (0.0190 × zlib instead of 0.0181, medians of 12 runs), alice29.txt 72
// instead of 78 (0.316 × instead of 0.304).
inline void UpdateFrom(const THuffTree& t, int from) {
  auto node = static_cast<unsigned>(from);
  do {
    uint16_t* const weight = t.Weight + node;
    const uint16_t w = ++*weight;
    if (w > weight[1]) node = static_cast<unsigned>(ExchangeNodes(t, static_cast<int>(node), w));
    node = ParentOf(t, node);
  } while (node != 0);
}

// UpdateModel(c, s) for a symbol whose path the caller has just walked:
// path[0] is the position of its leaf, path[k + 1] the parent of path[k], and
// path[length - 1] a child of the root. Until the first exchange, the parents
// are those on the path, so the increments need not chase HuffParent and do
// not wait for one another; after one, the update goes on from the node's new
// place as UpdateModel does. (On the sample files an update exchanges 0.2 to
// 1.3 times, against 6 to 9 nodes on the path; unpacking alice29.txt takes
// 10 ns per byte this way, 14 chasing HuffParent all the way.)
inline void UpdateModel(TCoder& c, const THuffTree& t, uint16_t s, const int16_t* path,
                        int length) {
  if (t.Weight[RootNode] == MaxWeight) {
    RebuildModel(c);
    if (t.Watch) t.Watch->Count = TTopWatch::AllStale;
    UpdateFrom(t, t.Parent[FirstLeafLink + s]);
    return;
  }
  for (const int16_t* p = path; p != path + length; ++p) {
    uint16_t* const weight = t.Weight + *p;
    const uint16_t w = ++*weight;
    if (w > weight[1]) {
      UpdateFrom(t, static_cast<int>(ParentOf(t, static_cast<unsigned>(ExchangeNodes(t, *p, w)))));
      return;
    }
  }
  ++t.Weight[RootNode];
}

}  // namespace vantrel::detail
