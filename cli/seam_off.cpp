// The tool's seams do nothing; see seam.h.
#include "seam.h"

namespace vantrel::cli::seam {

void Reached(const char*, const std::string&) {}

bool ThreadStartFails() {
  return false;
}

}  // namespace vantrel::cli::seam
