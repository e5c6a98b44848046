// The decoder: one whole decompression run of a coder.
#pragma once

#include <cstdint>

#include "coder.h"

namespace vantrel::detail {

struct TDecodeReport {
  // The stream asked for bits beyond the end of the input: it was truncated or
  // damaged. The missing bits were decoded as zeros all the same.
  bool ReadPastEnd = false;
  // Bytes of the stream that its tokens occupy, the last one padded. Input
  // beyond this was delivered but not needed.
  uint64_t StreamBytes = 0;
};

// Restores exactly `unpackedSize` bytes from the bit stream OnRead delivers,
// through OnWrite. A damaged stream's last copy that would cross the size is
// cut at the size. Allocates and releases the work arrays itself.
TDecodeReport DecodeRun(TCoder& c, uint32_t unpackedSize);

}  // namespace vantrel::detail
