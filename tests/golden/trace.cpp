// vantrel-trace: runs whole coders on inputs and logs everything a caller can
// observe: every OnRead and OnWrite call in order, with its size, the bytes
// written and the coder's I/O state at that moment, and each run's report.
// Two builds of the codec that print the same log behave the same to every
// caller. scripts/check-golden.sh compares the log's checksum with the one of
// the reference build.
//
//   vantrel-trace [--no-builtin] [FILE...]    built-in inputs first, then each FILE
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bit_io.h"
#include "coder.h"
#include "decoder.h"
#include "encoder.h"
#include "model.h"
#include "whole_file.h"

namespace {

using namespace vantrel::detail;
using Bytes = std::vector<uint8_t>;

uint64_t Fnv(const uint8_t* p, size_t n, uint64_t h = 1469598103934665603ull) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Block sizes the input callback delivers in turn; 0 in a pattern means a full
// request. The irregular one puts block ends at many different points.
const std::vector<int> FullBlocks = {0};
const std::vector<int> OddBlocks = {1, 4096, 100, 3, 2048, 4095, 17, 0, 2, 555};

struct Run {
  TCoder* coder = nullptr;
  const Bytes* input = nullptr;
  size_t position = 0;
  const std::vector<int>* blocks = &FullBlocks;
  size_t nextBlock = 0;
  bool decoding = false;
  Bytes output;
  long reads = 0;
  long writes = 0;
  long abortAfterWrites = -1;  // sets Abort in this write call
  long abortAfterReads = -1;   // sets Abort in this read call
};

// The byte buffers' positions, and while decoding the bit reader's state,
// which the entry points' callbacks look at (ReadPastEnd).
void State(const Run& r) {
  const TCoder& c = *r.coder;
  std::printf(" in=%u/%d out=%u", c.InPos, c.InCount, c.OutPos);
  if (r.decoding) {
    std::printf(" bits=%04x/%u fetched=%llu padded=%llu past=%d", c.BitInBuf, c.BitInCount,
                static_cast<unsigned long long>(c.InFetched),
                static_cast<unsigned long long>(c.InPadded), ReadPastEnd(c) ? 1 : 0);
  }
}

int32_t Read(void* owner, uint8_t* buffer, int32_t count) {
  Run& r = *static_cast<Run*>(owner);
  ++r.reads;
  int want = (*r.blocks)[r.nextBlock++ % r.blocks->size()];
  if (want == 0 || want > count) want = count;
  const size_t left = r.input->size() - r.position;
  const size_t n = std::min(static_cast<size_t>(want), left);
  if (n != 0) std::memcpy(buffer, r.input->data() + r.position, n);
  r.position += n;
  std::printf("R %d->%zu buf=%d", count, n, buffer == r.coder->InBuf ? 1 : 0);
  State(r);
  std::printf("\n");
  if (r.reads == r.abortAfterReads) r.coder->Abort = true;
  return static_cast<int32_t>(n);
}

int32_t Write(void* owner, const uint8_t* buffer, int32_t count) {
  Run& r = *static_cast<Run*>(owner);
  ++r.writes;
  r.output.insert(r.output.end(), buffer, buffer + count);
  std::printf("W %d %016llx buf=%d", count,
              static_cast<unsigned long long>(Fnv(buffer, static_cast<size_t>(count))),
              buffer == r.coder->OutBuf ? 1 : 0);
  State(r);
  std::printf("\n");
  if (r.writes == r.abortAfterWrites) r.coder->Abort = true;
  return count;
}

std::unique_ptr<TCoder> Bound(Run& r) {
  auto coder = NewCoder();
  r.coder = coder.get();
  coder->OnRead = {Read, &r};
  coder->OnWrite = {Write, &r};
  return coder;
}

Bytes Encode(const Bytes& input, const std::vector<int>& blocks) {
  Run r;
  r.input = &input;
  r.blocks = &blocks;
  auto coder = Bound(r);
  EncodeRun(*coder);
  std::printf("encoded %zu -> %zu %016llx reads=%ld writes=%ld match=%d/%d\n", input.size(),
              r.output.size(),
              static_cast<unsigned long long>(Fnv(r.output.data(), r.output.size())), r.reads,
              r.writes, coder->MatchLen, coder->MatchPos);
  return r.output;
}

Bytes Decode(const Bytes& stream, uint32_t size, const std::vector<int>& blocks,
             long abortAfterWrites = -1, long abortAfterReads = -1) {
  Run r;
  r.input = &stream;
  r.blocks = &blocks;
  r.abortAfterWrites = abortAfterWrites;
  r.abortAfterReads = abortAfterReads;
  r.decoding = true;
  auto coder = Bound(r);
  const TDecodeReport report = DecodeRun(*coder, size);
  std::printf(
      "decoded %u -> %zu %016llx reads=%ld writes=%ld past=%d stream=%llu\n", size, r.output.size(),
      static_cast<unsigned long long>(Fnv(r.output.data(), r.output.size())), r.reads, r.writes,
      report.ReadPastEnd ? 1 : 0, static_cast<unsigned long long>(report.StreamBytes));
  return r.output;
}

// Decodes the stream symbol by symbol with the standalone routines and prints
// the longest code met, so that the log shows which inputs reach codes of
// more than 16 bits.
void LongestCode(const Bytes& stream, uint32_t size) {
  Run r;
  r.input = &stream;
  auto coder = NewCoder();
  TCoder& c = *coder;
  c.OnRead = {[](void* owner, uint8_t* buffer, int32_t count) -> int32_t {
                Run& run = *static_cast<Run*>(owner);
                const size_t n =
                    std::min(static_cast<size_t>(count), run.input->size() - run.position);
                if (n != 0) std::memcpy(buffer, run.input->data() + run.position, n);
                run.position += n;
                return static_cast<int32_t>(n);
              },
              &r};
  c.OnWrite = {[](void*, const uint8_t*, int32_t count) { return count; }, nullptr};
  InitTables(c);
  InitModel(c);
  uint64_t produced = 0;
  unsigned longest = 0;
  uint64_t longCodes = 0;
  while (produced < size) {
    const uint64_t before = (c.InFetched + c.InPadded) * 8 - c.BitInCount;
    const uint16_t s = DecodeSymbol(c);
    const uint64_t after = (c.InFetched + c.InPadded) * 8 - c.BitInCount;
    const auto bits = static_cast<unsigned>(after - before);
    longest = std::max(longest, bits);
    if (bits > 16) ++longCodes;
    if (s < 256) {
      ++produced;
    } else {
      DecodeDistance(c);
      produced += s - 253u;
    }
  }
  FreeTables(c);
  std::printf("longest code %u bits, %llu codes over 16 bits\n", longest,
              static_cast<unsigned long long>(longCodes));
}

void Trace(const std::string& name, const Bytes& input) {
  std::printf("== %s (%zu bytes)\n", name.c_str(), input.size());
  const Bytes stream = Encode(input, FullBlocks);
  const Bytes odd = Encode(input, OddBlocks);
  if (odd != stream) std::printf("DIFFERENT STREAM WITH ODD BLOCKS\n");
  const auto size = static_cast<uint32_t>(input.size());
  LongestCode(stream, size);
  if (Decode(stream, size, FullBlocks) != input || Decode(stream, size, OddBlocks) != input) {
    std::printf("ROUND TRIP FAILED\n");
    std::fprintf(stderr, "vantrel-trace: %s: round trip failed\n", name.c_str());
  }
  // Damaged and mismatched streams: truncated, asked for more, asked for less.
  Bytes cut(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2));
  Decode(cut, size, OddBlocks);
  Decode(stream, size + 1000, FullBlocks);
  Decode(stream, size / 3, OddBlocks);
  // A stream of other data decodes to something all the same.
  Decode(input, size, FullBlocks);
  // Ending a run from its callbacks.
  Decode(stream, size, FullBlocks, 1);
  Decode(stream, size, OddBlocks, -1, 3);
}

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(random() >> 24);
  return out;
}

// Bytes drawn with weights falling by a constant factor, from a few common
// values down to rare ones: short matches of many lengths, and literals.
Bytes Skewed(size_t n, uint32_t seed, double factor) {
  std::mt19937 random(seed);
  std::vector<double> weights;
  for (double w = 1; w > 1e-4; w *= factor) weights.push_back(w);
  double total = 0;
  for (double w : weights) total += w;
  Bytes out(n);
  for (auto& b : out) {
    double u = static_cast<double>(random()) / 4294967296.0 * total;
    size_t k = 0;
    while (k + 1 < weights.size() && u >= weights[k]) u -= weights[k++];
    b = static_cast<uint8_t>(k * 37 + 11);
  }
  return out;
}

// Words that the encoder codes as one match each, in nine length classes
// whose shares make the adaptive tree a chain nine levels deep. The symbols
// never sent sit at the bottom, 17 and more levels down, and an occasional
// lone byte sends one of them: codes longer than 16 bits. Every word starts
// with a byte of its own that no other byte of the input takes, and pairs of
// words do not recur within the window, so no match runs on into the next word.
Bytes Deep(size_t n, uint32_t seed) {
  const double shares[] = {10390, 6417, 3972, 2444, 1527, 916, 610, 305, 304};
  double total = 0;
  for (double share : shares) total += share;
  std::mt19937 random(seed);
  std::vector<std::vector<Bytes>> classes(9);
  int words = 0;
  for (size_t k = 0; k < 9; ++k) {
    const int count = std::max(1, static_cast<int>(std::ceil(75 * shares[k] / total)));
    for (int j = 0; j < count; ++j) {
      Bytes word{static_cast<uint8_t>(words++)};
      for (size_t i = 0; i <= k; ++i) word.push_back(static_cast<uint8_t>(100 + random() % 100));
      word.push_back(0xFF);
      classes[k].push_back(word);
    }
  }
  // Stride scheduling keeps every stretch of the input close to the shares.
  std::vector<double> pass(9, 0);
  std::vector<long> lastPair(static_cast<size_t>(words * words), -1000000);
  Bytes out;
  int previous = 0;
  for (long count = 1; out.size() < n; ++count) {
    size_t k = 0;
    for (size_t q = 1; q < 9; ++q) {
      if (pass[q] < pass[k]) k = q;
    }
    pass[k] += total / shares[k];
    const Bytes* word = nullptr;
    for (int tries = 0; tries < 20; ++tries) {
      word = &classes[k][random() % classes[k].size()];
      if (count - lastPair[static_cast<size_t>(previous * words + (*word)[0])] > 1200) break;
    }
    lastPair[static_cast<size_t>(previous * words + (*word)[0])] = count;
    previous = (*word)[0];
    out.insert(out.end(), word->begin(), word->end());
    if (count % 500 == 0) out.push_back(static_cast<uint8_t>(200 + random() % 55));
  }
  return out;
}

Bytes Text(const char* s) {
  return Bytes(s, s + std::strlen(s));
}

void TraceBuiltIn() {
  Trace("empty", {});
  Trace("one byte", {0x41});
  Trace("abcabcabc", Text("abcabcabc"));
  Trace("200 spaces", Bytes(200, 0x20));
  Trace("70 x", Bytes(70, 'x'));
  Trace("4096 zeros", Bytes(4096, 0));
  Trace("100000 zeros", Bytes(100000, 0));
  Trace("random 1", Random(1, 1));
  Trace("random 118", Random(118, 2));
  Trace("random 4097", Random(4097, 3));
  Trace("random 70000", Random(70000, 4));
  Trace("skewed 0.5", Skewed(200000, 5, 0.5));
  Trace("skewed 0.6", Skewed(200000, 6, 0.6));
  Trace("skewed 0.7", Skewed(300000, 7, 0.7));
  Trace("deep", Deep(400000, 10));
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--no-builtin") == 0) {
    first = 2;
  } else {
    TraceBuiltIn();
  }
  for (int i = first; i < argc; ++i) {
    Bytes data;
    try {
      data = vantrel::test::ReadFile(std::filesystem::path(argv[i]));
    } catch (const std::runtime_error& error) {
      std::fprintf(stderr, "vantrel-trace: %s\n", error.what());
      return 1;
    }
    const char* slash = std::strrchr(argv[i], '/');
    Trace(slash ? slash + 1 : argv[i], data);
  }
  return 0;
}
