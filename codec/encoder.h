// The encoder: one whole compression run of a coder.
#pragma once

#include "coder.h"

namespace vantrel::detail {

// Compresses everything OnRead delivers into a bit stream of tokens through
// OnWrite: literals and (length 3..60, distance) matches. The stream has no
// end marker; the packed file's size header tells the reader when to stop.
// Allocates and releases the work arrays itself.
void EncodeRun(TCoder& c);

}  // namespace vantrel::detail
