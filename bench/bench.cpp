// vantrel-bench: packs and unpacks files in memory, checks every round trip,
// and compares the speed with zlib at level 6 measured in the same run. The
// best encoder (-9) is measured beside the standard one: its size, and its
// packing speed against the standard encoder's in the same run.
//
//   vantrel-bench [FILE|FOLDER...] [--runs N] [--threads N] [--json] [--save-packed FOLDER]
//
// Speeds are MB/s (10^6 bytes) of unpacked bytes, each the median of N timed
// runs after one warm-up. Every timed run measures the four operations one
// after the other, so that noise from a busy machine falls on both codecs.
#include <vantrel/vantrel.h>
#include <zlib.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "whole_file.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// One row of the report. Measure fills one per file and Total sums them into another, so the
// printing functions handle both alike. It holds raw sizes and seconds; speeds and ratios are
// worked out only when printed.
struct Measured {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t packed = 0;      // whole packed file, header included
  std::uint64_t zlibPacked = 0;  // zlib stream
  std::uint64_t bestPacked = 0;  // packed by the best encoder
  double packSeconds = 0;        // medians
  double unpackSeconds = 0;
  double zlibPackSeconds = 0;
  double zlibUnpackSeconds = 0;
  double bestPackSeconds = 0;
};

// std::exit does not unwind the stack, so destructors of the callers' locals do not run: anything
// to tidy up, such as the temporary file in WriteWhole, must be dealt with before the call. Being
// noreturn, it can also end a function that has a value to return, as in ReadWhole.
[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "vantrel-bench: " << message << '\n';
  std::exit(1);
}

Bytes ReadWhole(const fs::path& path) {
  try {
    return vantrel::test::ReadFile(path);
  } catch (const std::runtime_error& error) {
    Fail(error.what());
  }
}

// Writes under a temporary name and renames, so that an existing file is
// never left half-written.
void WriteWhole(const fs::path& path, const Bytes& data) {
  fs::path temporary = path;
  // += appends to the last name without a separator, so x.pak becomes x.pak.tmp in the same folder
  // and the rename below only changes a name.
  temporary += ".tmp";
  try {
    vantrel::test::WriteFile(temporary, data);
  } catch (const std::runtime_error& error) {
    // A failed removal is ignored, so that the message tells of the write that went wrong first.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    Fail(error.what());
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) Fail(path.string() + ": cannot write: " + error.message());
}

// Files named on the command line, and every regular file in a named folder
// (sorted by name). With nothing named, the sample files: $VANTREL_CORPUS_DIR,
// else the folder the build was configured with.
std::vector<fs::path> Inputs(const std::vector<std::string>& named) {
  std::vector<std::string> paths = named;
  if (paths.empty()) {
    const char* set = std::getenv("VANTREL_CORPUS_DIR");
    // A variable that is set but empty counts as not set.
    const std::string corpus = set != nullptr && *set != '\0' ? set : VANTREL_CORPUS_DIR;
    std::error_code error;
    if (!fs::is_directory(corpus, error)) {
      Fail("no sample files: " + corpus + " is not a folder; name the files or folders to measure");
    }
    paths.push_back(corpus);
  }
  std::vector<fs::path> files;
  for (const std::string& name : paths) {
    std::error_code error;
    const fs::file_status status = fs::status(name, error);
    if (fs::is_directory(status)) {
      std::vector<fs::path> inside;
      // Only the folder's own entries are listed, not those of subfolders. If the folder cannot be
      // opened, the iterator starts at its end, the loop does nothing and the check below reports
      // the error.
      for (const auto& entry : fs::directory_iterator(name, error)) {
        if (entry.is_regular_file()) inside.push_back(entry.path());
      }
      if (error) Fail(name + ": cannot list: " + error.message());
      // Directory order is unspecified; sorting keeps the rows in the same order from run to run.
      std::sort(inside.begin(), inside.end());
      files.insert(files.end(), inside.begin(), inside.end());
    } else if (fs::is_regular_file(status)) {
      files.emplace_back(name);
    } else {
      // The error is empty for something that exists but is neither kind, such as a device, hence
      // the fixed text.
      Fail(name + ": " + (error ? error.message() : std::string("not a file or folder")));
    }
  }
  if (files.empty()) Fail("no files to measure");
  return files;
}

// Times a single call. The operation's return value is dropped, so callers that need the output
// assign it to a captured variable inside the lambda.
template <typename F>
double Seconds(F&& operation) {
  const auto start = Clock::now();
  operation();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sorts its own copy. An even count gives the mean of the middle two: {4, 1, 3, 2} gives (2 + 3) /
// 2 = 2.5. The list must not be empty, which the lower limit of 1 on --runs ensures.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Bytes ZlibPack(const Bytes& data) {
  // compressBound gives the worst-case size, so the buffer cannot be too small. compress2 takes
  // length as the room available and sets it to the bytes written, to which the buffer is then
  // cut.
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  Bytes out(length);
  if (compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), 6) != Z_OK) {
    Fail("zlib compress2 failed");
  }
  out.resize(length);
  return out;
}

// `out` must already have the exact unpacked size, which is passed to zlib as the room available;
// a stream that gives fewer bytes is caught by comparing the length afterwards.
void ZlibUnpack(const Bytes& packed, Bytes& out) {
  uLongf length = static_cast<uLongf>(out.size());
  if (uncompress(out.data(), &length, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
      length != out.size()) {
    Fail("zlib uncompress failed");
  }
}

// Unpacks `packed` and fails unless it gives exactly `data`.
void CheckRoundTrip(const fs::path& path, const Bytes& packed, const Bytes& data,
                    const char* encoder) {
  Bytes unpacked;
  const vantrel::Result result = vantrel::Unpack(packed, unpacked);
  const std::string what = path.string() + " (" + encoder + " encoder)";
  if (!result) Fail(what + ": unpacking failed: " + result.Message());
  if (unpacked != data) Fail(what + ": round trip gives different bytes");
  if (result.trailingBytes != 0) Fail(what + ": packed stream has trailing bytes");
}

// Works in two stages: an untimed pass that checks every codec's output and records the sizes,
// then the timed runs, whose results are compared with that pass at the end.
Measured Measure(const fs::path& path, const Bytes& data, int runs,
                 const vantrel::PackOptions& options, const std::string& saveFolder) {
  Measured m;
  m.name = path.filename().string();
  m.size = data.size();
  vantrel::PackOptions best;
  // The --threads value is not copied here, so it affects the standard encoder only.
  best.encoder = vantrel::Encoder::Best;

  // Warm-up, which also checks the round trips, and that threads change
  // no byte of the packed file.
  Bytes packed = vantrel::Pack(data, options);
  // Pack without options is the reference. The extra packing is skipped for a thread count of 1,
  // but done for 0, which may also mean several threads.
  if (options.threads != 1 && packed != vantrel::Pack(data)) {
    Fail(path.string() + ": packing with threads gives other bytes than on one thread");
  }
  CheckRoundTrip(path, packed, data, "standard");
  Bytes bestPacked = vantrel::Pack(data, best);
  CheckRoundTrip(path, bestPacked, data, "best");
  Bytes unpacked;
  const Bytes zpacked = ZlibPack(data);
  Bytes zunpacked(data.size());
  ZlibUnpack(zpacked, zunpacked);
  if (zunpacked != data) Fail(path.string() + ": zlib round trip gives different bytes");
  m.packed = packed.size();
  m.zlibPacked = zpacked.size();
  m.bestPacked = bestPacked.size();
  // Only the standard encoder's output is saved, and before the timed runs, so the disk write is
  // not part of any figure.
  if (!saveFolder.empty()) WriteWhole(fs::path(saveFolder) / (m.name + ".pak"), packed);

  std::vector<double> pack, unpack, zpack, zunpack, bestPack;
  // Cleared by any failed run and never set again, since &= keeps an earlier false.
  bool unpackedOk = true;
  for (int run = 0; run < runs; ++run) {
    // This must come before the unpacking below, which reads the `packed` made in the same run.
    // The zlib unpacking reads the warm-up's stream instead, and the timed ZlibPack result is
    // thrown away.
    pack.push_back(Seconds([&] { packed = vantrel::Pack(data, options); }));
    bestPack.push_back(Seconds([&] { bestPacked = vantrel::Pack(data, best); }));
    zpack.push_back(Seconds([&] { ZlibPack(data); }));
    unpack.push_back(Seconds([&] { unpackedOk &= vantrel::Unpack(packed, unpacked).ok(); }));
    zunpack.push_back(Seconds([&] { ZlibUnpack(zpacked, zunpacked); }));
  }
  // Done after the loop to keep comparisons out of the timings. The sizes and bytes seen here are
  // those of the last run; unpackedOk covers all of them.
  if (packed.size() != m.packed || bestPacked.size() != m.bestPacked || !unpackedOk ||
      unpacked != data) {
    Fail(path.string() + ": timed runs gave a different result");
  }
  m.packSeconds = Median(pack);
  m.unpackSeconds = Median(unpack);
  m.zlibPackSeconds = Median(zpack);
  m.zlibUnpackSeconds = Median(zunpack);
  m.bestPackSeconds = Median(bestPack);
  return m;
}

// For example, 50,000,000 bytes in 0.25 s give 200 MB/s. A time too short for the clock to
// register gives 0 rather than a division by zero, and callers test for that 0 before dividing by
// a speed.
double Speed(std::uint64_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0;
}

// Above 1 means the data shrank: 1000 bytes packed into 400 give 2.5.
double Ratio(std::uint64_t size, std::uint64_t packed) {
  return packed ? static_cast<double>(size) / static_cast<double>(packed) : 0;
}

// Adds up bytes and median times, so total speed is all bytes over all time, not the mean of the
// files' speeds. Two 10 MB files taking 0.1 s and 0.4 s run at 100 and 25 MB/s, but the total is
// 20 / 0.5 = 40.
Measured Total(const std::vector<Measured>& files) {
  Measured t;
  t.name = "total";
  for (const Measured& m : files) {
    t.size += m.size;
    t.packed += m.packed;
    t.zlibPacked += m.zlibPacked;
    t.bestPacked += m.bestPacked;
    t.packSeconds += m.packSeconds;
    t.unpackSeconds += m.unpackSeconds;
    t.zlibPackSeconds += m.zlibPackSeconds;
    t.zlibUnpackSeconds += m.zlibUnpackSeconds;
    t.bestPackSeconds += m.bestPackSeconds;
  }
  return t;
}

// The best encoder against the standard one: percent of the packed size
// saved, and packing speed as a ratio of the standard encoder's.
double Saved(const Measured& m) {
  // 1000 bytes against 950 gives 5 percent; the figure is negative if the best encoder's output is
  // larger.
  return m.packed
             ? 100.0 * (1.0 - static_cast<double>(m.bestPacked) / static_cast<double>(m.packed))
             : 0;
}
// Both times are for the same bytes, so the speed ratio is the times' ratio turned over: 0.2 s
// standard and 0.8 s best give 0.25. The standard time is the one taken with the chosen number of
// threads.
double BestSpeedRatio(const Measured& m) {
  return m.bestPackSeconds > 0 ? m.packSeconds / m.bestPackSeconds : 0;
}

void PrintRow(const Measured& m) {
  const double pack = Speed(m.size, m.packSeconds);
  const double unpack = Speed(m.size, m.unpackSeconds);
  const double zpack = Speed(m.size, m.zlibPackSeconds);
  const double zunpack = Speed(m.size, m.zlibUnpackSeconds);
  // The casts are needed because std::uint64_t is not unsigned long long on every platform, and
  // %llu requires exactly that type.
  std::printf(
      "%-16s %9llu %9llu %6.2f %8.1f %8.1f | %9llu %6.2f %8.1f %8.1f | %6.2fx %6.2fx"
      " | %9llu %6.2f %8.1f %6.2fx\n",
      m.name.c_str(), static_cast<unsigned long long>(m.size),
      static_cast<unsigned long long>(m.packed), Ratio(m.size, m.packed), pack, unpack,
      static_cast<unsigned long long>(m.zlibPacked), Ratio(m.size, m.zlibPacked), zpack, zunpack,
      zpack > 0 ? pack / zpack : 0, zunpack > 0 ? unpack / zunpack : 0,
      static_cast<unsigned long long>(m.bestPacked), Saved(m), Speed(m.size, m.bestPackSeconds),
      BestSpeedRatio(m));
}

void PrintTable(const std::vector<Measured>& files, const Measured& total, int runs,
                unsigned threads) {
  // The group titles span the columns of the next line: 34 is 9 + 6 + 8 + 8 plus three spaces, and
  // 15 is 7 + 7 plus one. The widths here and in PrintRow must change together; %6.2fx there fills
  // a 7-wide column.
  std::printf("%-16s %9s %-34s | %-34s | %-15s | %s\n", "", "", "  vantrel", "  zlib level 6",
              "vantrel/zlib", "  vantrel -9 (best encoder)");
  std::printf("%-16s %9s %9s %6s %8s %8s | %9s %6s %8s %8s | %7s %7s | %9s %6s %8s %7s\n", "file",
              "bytes", "packed", "ratio", "pack", "unpack", "packed", "ratio", "pack", "unpack",
              "pack", "unpack", "packed", "saved%", "pack", "vs std");
  for (const Measured& m : files) PrintRow(m);
  PrintRow(total);
  std::printf("ratio: bytes / packed; pack, unpack: MB/s of unpacked bytes, median of %d runs\n",
              runs);
  std::printf(
      "-9: saved%% against the standard encoder's size; vs std: its packing speed"
      " (one thread) against the standard encoder's\n");
  // The thread count is printed as given, so 0 stays 0. The core count may be 0 too, when the
  // system cannot tell.
  std::printf("packing threads: %u; cores: %u\n", threads, std::thread::hardware_concurrency());
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the < 0x20 test;
    // unsigned, they are copied unchanged, which keeps UTF-8 names whole.
    const auto u = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// Ends without a comma or newline, so that PrintJson can choose what follows each object.
void PrintJsonEntry(const Measured& m, const char* indent) {
  const double pack = Speed(m.size, m.packSeconds);
  const double unpack = Speed(m.size, m.unpackSeconds);
  const double zpack = Speed(m.size, m.zlibPackSeconds);
  const double zunpack = Speed(m.size, m.zlibUnpackSeconds);
  std::printf(
      "%s{\"name\": %s, \"bytes\": %llu, \"packed\": %llu, \"ratio\": %.4f, "
      "\"pack_mbps\": %.2f, \"unpack_mbps\": %.2f,\n"
      "%s \"zlib\": {\"packed\": %llu, \"ratio\": %.4f, \"pack_mbps\": %.2f, "
      "\"unpack_mbps\": %.2f},\n"
      "%s \"pack_vs_zlib\": %.3f, \"unpack_vs_zlib\": %.3f,\n"
      "%s \"best\": {\"packed\": %llu, \"ratio\": %.4f, \"saved_percent\": %.3f, "
      "\"pack_mbps\": %.2f, \"pack_vs_standard\": %.3f}}",
      indent, JsonString(m.name).c_str(), static_cast<unsigned long long>(m.size),
      static_cast<unsigned long long>(m.packed), Ratio(m.size, m.packed), pack, unpack, indent,
      static_cast<unsigned long long>(m.zlibPacked), Ratio(m.size, m.zlibPacked), zpack, zunpack,
      indent, zpack > 0 ? pack / zpack : 0, zunpack > 0 ? unpack / zunpack : 0, indent,
      static_cast<unsigned long long>(m.bestPacked), Ratio(m.size, m.bestPacked), Saved(m),
      Speed(m.size, m.bestPackSeconds), BestSpeedRatio(m));
}

void PrintJson(const std::vector<Measured>& files, const Measured& total, int runs,
               unsigned threads) {
  std::printf("{\"runs\": %d, \"threads\": %u, \"cores\": %u, \"zlib_level\": 6, \"files\": [\n",
              runs, threads, std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < files.size(); ++i) {
    PrintJsonEntry(files[i], "  ");
    // JSON allows no comma after the last element.
    std::printf(i + 1 < files.size() ? ",\n" : "\n");
  }
  std::printf("], \"total\":\n");
  PrintJsonEntry(total, "  ");
  std::printf("\n}\n");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Packs and unpacks files in memory and compares the speed with zlib level 6.",
               "vantrel-bench");
  std::vector<std::string> named;
  int runs = 5;
  bool json = false;
  unsigned threads = 1;
  std::string saveFolder;
  app.add_option("paths", named, "Files or folders to measure (default: the sample corpus)");
  app.add_option("-n,--runs", runs, "Timed runs per operation; the median is reported")
      ->check(CLI::Range(1, 1000));
  app.add_option("-T,--threads", threads,
                 "Packing threads (vantrel::PackOptions::threads; 0: one per core)")
      ->check(CLI::Range(0, 256));
  app.add_flag("--json", json, "Print the figures as JSON");
  app.add_option("--save-packed", saveFolder, "Also write each packed file to FOLDER/NAME.pak")
      ->check(CLI::ExistingDirectory);
  // On a bad argument or --help this macro prints the message and returns from main.
  CLI11_PARSE(app, argc, argv);

  vantrel::PackOptions options;
  options.threads = threads;
  std::vector<Measured> results;
  // Files are read and measured one at a time, so only one file's contents are held at once.
  // Nothing is printed to standard output until all have passed, so a failure leaves no partial
  // table or JSON.
  for (const fs::path& path : Inputs(named)) {
    results.push_back(Measure(path, ReadWhole(path), runs, options, saveFolder));
  }
  const Measured total = Total(results);
  if (json) {
    PrintJson(results, total, runs, threads);
  } else {
    PrintTable(results, total, runs, threads);
  }
  return 0;
}
