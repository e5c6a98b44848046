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

#include "coder.h"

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

}  // namespace vantrel::detail
