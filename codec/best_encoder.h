// The best encoder: a second encoding run that writes the same format as
// EncodeRun with other choices of tokens, so that any decoder reads its output.
#pragma once

#include "coder.h"

namespace vantrel::detail {

// Compresses everything OnRead delivers into a bit stream through OnWrite,
// as EncodeRun does, but chooses its literals and matches by an optimal parse
// of blocks priced by the live adaptive model: smaller output, slower, and not
// the bytes EncodeRun writes (except for an empty input). Distances stay in
// 0..4035. The result depends on the input alone. Allocates and releases its
// work arrays itself, less than 1 MiB in all.
void EncodeRunBest(TCoder& c);

}  // namespace vantrel::detail
