// Listing: each input's header read, and with -v the whole file tested;
// the table printed in input order once every input is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "job.h"
#include "job_ends.h"
#include "options.h"
#include "progress.h"
#include "report.h"
#include "vantrel/files.h"

namespace vantrel::cli {

struct ListRow {
  std::uint64_t packed = 0;
  std::uint64_t unpacked = 0;
  std::string test;   // with -lv: how the test ended
  std::string check;  // with -lv: whether a check value was found, and matched
  std::string name;
};

class Lister {
 public:
  // With -lv, a file is tested as -t tests it: by name, from its start,
  // once its ends are open.
  using TestByName = std::function<Result(const Job& job, JobEnds& ends)>;

  Lister(const CommandLine& cl, Progress& progress, TestByName testByName)
      : cl_(cl), progress_(progress), testByName_(std::move(testByName)) {}

  // One input's row; any thread.
  Outcome List(const Job& job);
  // The table, once every input is listed.
  void Print();

 private:
  const CommandLine& cl_;
  Progress& progress_;
  TestByName testByName_;
  std::mutex rowsMutex_;
  std::map<std::size_t, ListRow> rows_;  // by slot: input order
};

}  // namespace vantrel::cli
