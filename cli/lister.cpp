#include "lister.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "platform.h"
#include "tracker.h"

namespace vantrel::cli {

Outcome Lister::List(const Job& job) {
  Outcome outcome;
  ListRow row;
  row.name = QuoteName(job.label);
  JobEnds ends(cl_, progress_);
  if (!ends.Open(job, true, outcome)) return outcome;
  CountingReader& counted = ends.source.Stream();
  std::uint32_t unpacked = 0;
  if (const Result header = ReadHeader(counted, unpacked); !header) {
    if (!platform::CaughtSignal()) outcome.Failed(job.label, header, counted.Bytes());
    return outcome;
  }
  row.unpacked = unpacked;

  if (cl_.verbose) {
    // A file is tested by name, from its start; standard input goes on
    // after its header.
    Result result;
    if (job.fromStdin) {
      Tracker tracker(progress_, SyncFor(cl_));
      NullWriteStream nowhere;
      result = DecodeStream(counted, nowhere, unpacked, tracker.Callback(false).Unpacking());
    } else {
      ends.source.Close();
      result = testByName_(job, ends);
    }
    if (!result) {
      // After a signal every failure is the signal's doing; the exit status says it.
      if (platform::CaughtSignal()) return outcome;
      outcome.Failed(job.label, result, job.fromStdin ? counted.Bytes() : job.size);
      row.test = "damaged";
    } else if (result.trailingBytes > 0) {
      outcome.Warning(job.label, TrailingReason(result.trailingBytes), cl_.quiet);
      row.test = "trailing";
    } else {
      row.test = "ok";
    }
    row.check = result.checked ? "yes" : result.status == Status::CheckMismatch ? "bad" : "no";
  }
  if (job.fromStdin) {
    // Only reading to the end tells a pipe's length.
    std::uint8_t sink[1 << 14];
    std::error_code error;
    while (counted.Read(sink, sizeof sink, error) > 0) {
    }
    if (error) {
      if (!platform::CaughtSignal()) outcome.Error(job.label, error.message());
      return outcome;
    }
    row.packed = counted.Bytes();
    if (!HeaderFits(unpacked, row.packed)) {
      outcome.Error(job.label, NotPackedOrTruncated);
      return outcome;
    }
  } else {
    row.packed = job.size;
  }
  std::lock_guard lock(rowsMutex_);
  rows_[job.slot] = std::move(row);
  return outcome;
}

void Lister::Print() {
  if (rows_.empty()) return;
  std::vector<ListRow> rows;
  ListRow total{0, 0, "", "", "(total)"};
  for (const auto& [slot, row] : rows_) {
    rows.push_back(row);
    total.packed += row.packed;
    total.unpacked += row.unpacked;
  }
  if (rows.size() > 1) rows.push_back(total);

  std::vector<std::array<std::string, 6>> cells;
  cells.push_back({"packed", "unpacked", "ratio", cl_.verbose ? "test" : "",
                   cl_.verbose ? "check" : "", "name"});
  for (const auto& row : rows) {
    cells.push_back({std::to_string(row.packed), std::to_string(row.unpacked),
                     Ratio(row.packed, row.unpacked), row.test, row.check, row.name});
  }
  std::array<std::size_t, 6> width{};
  for (const auto& line : cells) {
    for (std::size_t i = 0; i < width.size(); ++i) width[i] = std::max(width[i], line[i].size());
  }
  for (const auto& line : cells) {
    std::string text;
    // Numbers to the right, words to the left; the name, last, unpadded.
    for (std::size_t i = 0; i < 3; ++i) {
      text.append(width[i] - line[i].size(), ' ').append(line[i]).append("  ");
    }
    if (cl_.verbose) {
      for (std::size_t i = 3; i < 5; ++i)
        text.append(line[i]).append(width[i] - line[i].size(), ' ').append("  ");
    }
    text.append(line[5]).append("\n");
    std::fputs(text.c_str(), stdout);
  }
}

}  // namespace vantrel::cli
