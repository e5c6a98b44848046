// Test seams: points at which the tool's test build runs a step that a test
// chose, such as swapping a name at exactly that moment, or lets a thread
// fail to start. The tool itself does nothing there (seam_off.cpp); the test
// build links seam_test.cpp instead.
#pragma once

#include <string>

namespace vantrel::cli::seam {

// "open": an input was planned and is about to be opened. "code": its
// ends are open and the library is about to be called over them.
// "remove": its output is in place and the input is about to be removed. "sync": a folder
// that got outputs is about to be flushed.
void Reached(const char* point, const std::string& path);

// Whether starting the next worker thread is to fail as if the system had
// no more threads to give.
bool ThreadStartFails();

}  // namespace vantrel::cli::seam
