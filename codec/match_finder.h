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

#include <algorithm>
#include <bit>
#include <cstddef>

#include "byte_order.h"
#include "coder.h"

// The descent counts leading zeros at every level. x86-64's baseline has only
// bsr for that, slow on some processors; those that have lzcnt get the hot
// loops compiled a second time for it, chosen at run time. Measured on the
// match finder alone, median of 7 alternated runs on an EPYC: 74 to 66 ns a
// byte on 8 MiB of text, 76 to 67 on 8 MiB of a shared library (bmi1 and
// bmi2 beside it gave nothing more). Only GCC names the feature in its check.
// The tree operations are always inlined: at -O2 GCC otherwise calls their
// one copy, compiled without lzcnt, from the lzcnt loops.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__LZCNT__)
#define VANTREL_LZCNT_DISPATCH 1
#define VANTREL_TARGET_LZCNT __attribute__((target("lzcnt")))
#if defined(__GLIBC__)
#if __GLIBC_PREREQ(2, 33)
#include <sys/platform/x86.h>
#define VANTREL_GLIBC_CPU_FEATURES 1
#endif
#endif
#endif
#if defined(__GNUC__) || defined(__clang__)
#define VANTREL_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define VANTREL_ALWAYS_INLINE inline
#endif

namespace vantrel::detail {

#ifdef VANTREL_LZCNT_DISPATCH
// A load and a test of what the runtime found at start-up. The C library
// asks the processor at every start anyway; GCC's own check would ask again,
// in a constructor that runs at every start whether or not anything is packed,
// and in a virtual machine each question is a trap: 7 us of the tool's start.
inline bool HasLzcnt() {
#ifdef VANTREL_GLIBC_CPU_FEATURES
  return CPU_FEATURE_ACTIVE(LZCNT);
#else
  __builtin_cpu_init();
  return __builtin_cpu_supports("lzcnt");
#endif
}
#endif

inline constexpr int RootSlot = WindowSize + 1;  // TreeRight[RootSlot + b]: top of tree b

// Empties all trees: root slots and parent links become NilNode.
void TreeInit(TCoder& c);

// The trees' operations work on the arrays themselves, for EncodeRun's loop:
// held in a local copy, the array pointers stay in registers, where a coder
// field would be reloaded after every store of a window byte.
struct TTrees {
  int16_t* Left;
  int16_t* Right;
  int16_t* Parent;
  const uint8_t* Window;
  explicit TTrees(const TCoder& c)
      : Left(c.TreeLeft), Right(c.TreeRight), Parent(c.TreeParent), Window(c.Window) {}
  TTrees(int16_t* left, int16_t* right, int16_t* parent, const uint8_t* window)
      : Left(left), Right(right), Parent(parent), Window(window) {}
};

struct TMatch {
  int Len;
  int Pos;
};

// Equal keys: r takes x's place and x leaves the tree. A NilNode child makes
// its parent write land in the unused entry TreeParent[NilNode].
inline void ReplaceNode(const TTrees& t, int x, int r) {
  const int y = t.Parent[x];
  t.Parent[r] = static_cast<int16_t>(y);
  t.Left[r] = t.Left[x];
  t.Right[r] = t.Right[x];
  t.Parent[t.Left[x]] = static_cast<int16_t>(r);
  t.Parent[t.Right[x]] = static_cast<int16_t>(r);
  if (t.Right[y] == x) {
    t.Right[y] = static_cast<int16_t>(r);
  } else {
    t.Left[y] = static_cast<int16_t>(r);
  }
  t.Parent[x] = NilNode;
}

// The rest of the comparison of two keys whose bytes 1..8 are equal: the
// number of leading bytes they share (9..60). The words where the keys first
// differ are left in x and y, which compare as the keys do (equal if all 60
// bytes are): big-endian loads compare as the bytes do, the first differing
// byte being the most significant differing one. The last load starts at byte
// 52 and ends at byte 59, the key's last, so no load reaches past the
// window's mirror bytes.
VANTREL_ALWAYS_INLINE int CompareKeyTail(const uint8_t* a, const uint8_t* b, uint64_t& x,
                                         uint64_t& y) {
  static_assert(MaxMatch == 60);
  for (int i = 9; i < 57; i += 8) {
    x = LoadBigEndian64(a + i);
    y = LoadBigEndian64(b + i);
    if (x != y) return i + (std::countl_zero(x ^ y) >> 3);
  }
  x = LoadBigEndian64(a + 52);
  y = LoadBigEndian64(b + 52);
  return x != y ? 52 + (std::countl_zero(x ^ y) >> 3) : MaxMatch;
}

// a if c, else b, by a conditional move rather than a branch that would miss
// half the time. Elsewhere the hint that c is a coin toss asks the compiler
// for one; on x86-64 it is spelled out, because GCC ignored the hint where
// the new node is linked to its parent (0.2 misses a byte on the binary).
template <typename T>
VANTREL_ALWAYS_INLINE T Select(bool c, T a, T b) {
  static_assert(sizeof(T) >= 2, "no conditional move of a byte");
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  asm("test %[c], %[c]\n\tcmovne %[a], %[r]" : [r] "+r"(b) : [c] "r"(c), [a] "r"(a) : "cc");
  return b;
#elif defined(__GNUC__) || defined(__clang__)
  return __builtin_expect_with_probability(c, 1, 0.5) ? a : b;
#else
  return c ? a : b;
#endif
}

// a < b ? below : otherwise, as a comparison and a conditional move straight
// from its flags. Left to itself GCC sometimes makes the descent's choice of
// child a branch, which misses about every other level: a change elsewhere in
// the loop turned it into one and cost 11 %.
template <typename T>
VANTREL_ALWAYS_INLINE T SelectBelow(uint64_t a, uint64_t b, T below, T otherwise) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  asm("cmp %[b], %[a]\n\tcmovb %[below], %[r]"
      : [r] "+r"(otherwise)
      : [a] "r"(a), [b] "r"(b), [below] "r"(below)
      : "cc");
  return otherwise;
#else
  return Select(a < b, below, otherwise);
#endif
}

// The same, keeping the outcome in `less`.
template <typename T>
VANTREL_ALWAYS_INLINE T SelectBelow(uint64_t a, uint64_t b, T below, T otherwise, bool& less) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  asm("cmp %[b], %[a]\n\tcmovb %[below], %[r]\n\tsetb %[less]"
      : [r] "+r"(otherwise), [less] "=r"(less)
      : [a] "r"(a), [b] "r"(b), [below] "r"(below)
      : "cc");
  return otherwise;
#else
  less = a < b;
  return Select(less, below, otherwise);
#endif
}

// How TreeInsert finds which link of its parent the new node takes: from the
// last step down, which keeps its outcome in a register all the way, or by
// comparing the parent's key once more at the end. The encoder's loop is
// 1.5 % faster with the first (24 MiB of the mix, 8 MiB of the binary); the
// match threads', whose space tree holds the default threads' run, 7 %
// slower (the mix at -T8), so each takes its own.
enum class TLinkBy { LastStep, CompareAgain };

// TreeInsert(c, r) with the match result in m (Len is MatchLen, Pos MatchPos).
//
// Packing spends most of its time in this descent, one long chain of
// dependent loads in which the way down is a coin toss. So keys are compared
// 8 bytes at a time, the way on is picked straight from the comparison's
// flags, and the best match so far is kept without a branch: on alice29.txt,
// the match finder alone took 68 ns a byte, against 120 byte by byte. The two
// branches left (whether bytes 1..8 are equal, and the tail's exits) are
// predicted well enough that the processor starts the next level's loads
// early: every branch-free form of them tried was slower (0.52 to 0.96 x).
// Also slower, whole tool on one thread: comparisons started past the
// prefix that every node below shares (the shorter of those with the nearest
// nodes passed on each side; 0.88 / 0.91 x, 11 % fewer misses but 40 % more
// instructions), that only in the tail (0.91 x), bytes 1..16 as one 128-bit
// comparison (0.89 / 0.88 x), the tail 32 bytes at a time (0.87 x), two
// levels an iteration (0.97 / 0.99 x).
template <TLinkBy Link = TLinkBy::LastStep>
VANTREL_ALWAYS_INLINE void TreeInsert(const TTrees& t, int r, TMatch& m) {
  const uint8_t* key = t.Window + r;
  const uint64_t head = LoadBigEndian64(key + 1);
  t.Left[r] = t.Right[r] = NilNode;
  // The best match as one number, so that keeping it takes a max, no branch:
  // longer wins, and among equal lengths the smaller distance. 0: none yet.
  int best = 0;
  std::ptrdiff_t parent = RootSlot + key[0];
  std::ptrdiff_t x = t.Right[parent];  // the first step follows the root slot's right link
  bool less = false;  // which link of parent leads on: a root slot's is the right one
  while (x != NilNode) {
    const std::ptrdiff_t left = t.Left[x];
    const std::ptrdiff_t right = t.Right[x];
    const uint64_t word = LoadBigEndian64(t.Window + x + 1);
    int i;
    std::ptrdiff_t next;
    if (word != head) {
      i = 1 + (std::countl_zero(head ^ word) >> 3);
      if constexpr (Link == TLinkBy::LastStep) {
        next = SelectBelow(head, word, left, right, less);
      } else {
        next = SelectBelow(head, word, left, right);
      }
    } else {
      uint64_t keyWord, nodeWord;
      i = CompareKeyTail(key, t.Window + x, keyWord, nodeWord);
      if constexpr (Link == TLinkBy::LastStep) {
        next = SelectBelow(keyWord, nodeWord, left, right, less);
      } else {
        next = SelectBelow(keyWord, nodeWord, left, right);
      }
    }
    // 4095 - distance, which is (x - r) mod 4096 as x != r.
    best = std::max(best, (i << 12) | (static_cast<int>(x - r) & (WindowSize - 1)));
    if (i == MaxMatch) {
      ReplaceNode(t, static_cast<int>(x), r);
      break;
    }
    parent = x;
    x = next;
  }
  if (x == NilNode) {
    if constexpr (Link == TLinkBy::CompareAgain) {
      // Under a root slot it is the right link.
      if (parent < WindowSize) {
        const uint64_t word = LoadBigEndian64(t.Window + parent + 1);
        if (word != head) {
          less = head < word;
        } else {
          uint64_t keyWord, nodeWord;
          CompareKeyTail(key, t.Window + parent, keyWord, nodeWord);
          less = keyWord < nodeWord;
        }
      }
    }
    Select(less, t.Left, t.Right)[parent] = static_cast<int16_t>(r);
    t.Parent[r] = static_cast<int16_t>(parent);
  }
  const bool found = (best >> 12) > MatchThreshold;
  m.Len = Select(found, best >> 12, 0);
  m.Pos = Select(found, WindowSize - 1 - (best & (WindowSize - 1)), m.Pos);
}

// TreeDelete(c, p). The child links are chosen without a branch where that
// is simple: which of them is there, and which link of the parent points at p.
// A branch-free two-children splice measured 0.98 x; no branch but the one
// to the rightmost-node case, the others' stores going to NilNode entries,
// 0.98 x.
VANTREL_ALWAYS_INLINE void TreeDelete(const TTrees& t, int p) {
  if (t.Parent[p] == NilNode) return;
  const int left = t.Left[p];
  const int right = t.Right[p];
  int q;
  if (left == NilNode || right == NilNode) {
    q = left + right - NilNode;  // the child there is, or NilNode
  } else {
    // Two children: the rightmost node of the left subtree takes p's place.
    q = left;
    if (t.Right[q] != NilNode) {
      do q = t.Right[q];
      while (t.Right[q] != NilNode);
      const int qParent = t.Parent[q];
      t.Right[qParent] = t.Left[q];
      t.Parent[t.Left[q]] = static_cast<int16_t>(qParent);
      t.Left[q] = static_cast<int16_t>(left);
      t.Parent[left] = static_cast<int16_t>(q);
    }
    t.Right[q] = static_cast<int16_t>(right);
    t.Parent[right] = static_cast<int16_t>(q);
  }
  const int y = t.Parent[p];
  t.Parent[q] = static_cast<int16_t>(y);
  Select(t.Right[y] == p, t.Right, t.Left)[y] = static_cast<int16_t>(q);
  t.Parent[p] = NilNode;
}

}  // namespace vantrel::detail
