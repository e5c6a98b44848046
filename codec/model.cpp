#include "model.h"

#include <cstring>

#include "bit_io.h"

namespace vantrel::detail {

void InitModel(TCoder& c) {
  for (int s = 0; s < SymbolCount; ++s) {
    c.HuffWeight[s] = 1;
    c.HuffChild[s] = static_cast<int16_t>(FirstLeafLink + s);
    c.HuffParent[FirstLeafLink + s] = static_cast<int16_t>(s);
  }
  for (int k = SymbolCount, j = 0; k < NodeCount; ++k, j += 2) {
    c.HuffWeight[k] = static_cast<uint16_t>(c.HuffWeight[j] + c.HuffWeight[j + 1]);
    c.HuffChild[k] = static_cast<int16_t>(j);
    c.HuffParent[j] = c.HuffParent[j + 1] = static_cast<int16_t>(k);
  }
  c.HuffWeight[NodeCount] = 0xFFFF;  // sentinel: stops UpdateModel's upward scan
  c.HuffParent[RootNode] = 0;
}

void RebuildModel(TCoder& c) {
  // Gather the leaves at 0..313 in their order, halving weights (rounded up).
  for (int p = 0, i = 0; p < NodeCount; ++p) {
    if (c.HuffChild[p] >= FirstLeafLink) {
      c.HuffWeight[i] = static_cast<uint16_t>((c.HuffWeight[p] + 1u) / 2);
      c.HuffChild[i] = c.HuffChild[p];
      ++i;
    }
  }
  // Pair the nodes in order; each new node goes after every node of equal
  // weight, so the sibling order holds. The pair j, j+1 never moves again.
  for (int k = SymbolCount, j = 0; k < NodeCount; ++k, j += 2) {
    const uint16_t f = static_cast<uint16_t>(c.HuffWeight[j] + c.HuffWeight[j + 1]);
    int q = k - 1;
    while (f < c.HuffWeight[q]) --q;
    ++q;
    const size_t moved = static_cast<size_t>(k - q);
    std::memmove(&c.HuffWeight[q + 1], &c.HuffWeight[q], moved * sizeof(c.HuffWeight[0]));
    std::memmove(&c.HuffChild[q + 1], &c.HuffChild[q], moved * sizeof(c.HuffChild[0]));
    c.HuffWeight[q] = f;
    c.HuffChild[q] = static_cast<int16_t>(j);
  }
  const THuffTree t(c);
  for (int p = 0; p < NodeCount; ++p) AdoptChildren(t, t.Child[p], p);
}

void UpdateModel(TCoder& c, uint16_t s) {
  if (c.HuffWeight[RootNode] == MaxWeight) RebuildModel(c);
  const THuffTree t(c);
  UpdateFrom(t, t.Parent[FirstLeafLink + s]);
}

void EncodeSymbol(TCoder& c, uint16_t s) {
  // Gather the path leaf first, each step prepending one bit.
  uint32_t code = 0;
  unsigned length = 0;
  int k = c.HuffParent[FirstLeafLink + s];
  do {
    code |= static_cast<uint32_t>(k & 1) << length;
    ++length;
    k = c.HuffParent[k];
  } while (k != RootNode);
  // Codes reach 21 bits; WriteBits takes 16 at a time, so a longer code goes
  // out as its leading length-16 bits and then its last 16.
  if (length > 16) {
    const unsigned head = length - 16;
    WriteBits(c, static_cast<uint8_t>(head), static_cast<uint16_t>((code >> 16) << (16 - head)));
    WriteBits(c, 16, static_cast<uint16_t>(code));
  } else {
    WriteBits(c, static_cast<uint8_t>(length), static_cast<uint16_t>(code << (16 - length)));
  }
  UpdateModel(c, s);
}

uint16_t DecodeSymbol(TCoder& c) {
  int node = c.HuffChild[RootNode];
  while (node < FirstLeafLink) node = c.HuffChild[node + static_cast<int>(ReadBit(c))];
  const auto s = static_cast<uint16_t>(node - FirstLeafLink);
  UpdateModel(c, s);
  return s;
}

void EncodeDistance(TCoder& c, uint16_t d) {
  const unsigned h = d >> 6;
  WriteBits(c, c.PosCodeLen[h], static_cast<uint16_t>(c.PosCode[h] << 8));
  WriteBits(c, 6, static_cast<uint16_t>((d & 63u) << 10));
}

uint16_t DecodeDistance(TCoder& c) {
  unsigned b = ReadEightBits(c);
  const unsigned h = c.PosHigh[b];
  const unsigned n = c.PosHighLen[b] - 2u;
  for (unsigned i = 0; i < n; ++i) b = ((b << 1) + ReadBit(c)) & 0xFFFF;
  return static_cast<uint16_t>(h * 64 + (b & 63));
}

}  // namespace vantrel::detail
