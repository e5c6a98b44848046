// The seams of the tool's test build (see cli/seam.h), driven by the
// environment: VANTREL_SEAM_OPEN, _CODE and _REMOVE hold a shell command
// run with the path as $1 when that point is reached; VANTREL_SEAM_THREADS=N
// lets N worker threads start and no more.
#include "seam.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <string>

namespace vantrel::cli::seam {

void Reached(const char* point, const std::string& path) {
  std::string variable = "VANTREL_SEAM_";
  for (const char* p = point; *p; ++p)
    variable += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  const char* command = std::getenv(variable.c_str());
  if (!command) return;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", command, "sh", path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
}

bool ThreadStartFails() {
  static std::atomic<int> started{0};
  const char* limit = std::getenv("VANTREL_SEAM_THREADS");
  return limit && started.fetch_add(1) >= std::atoi(limit);
}

}  // namespace vantrel::cli::seam
