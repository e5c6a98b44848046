// The worst inputs we know for the encoder and the decoder, timed beside the
// sample files. The match finder keeps one binary search tree per first byte,
// unbalanced: data whose window positions arrive in key order, or share long
// prefixes, makes its trees deep. The decoder's cost per byte is the walk down
// the adaptive code and its update, largest for long codes, literal-only data
// (one symbol per byte, a rebuild every 16K bytes) and long runs of equal
// weights.
//
//   vantrel-slow-bench [--size BYTES] [--repeat N] [CORPUS_DIR]
//
// Prints MB/s (of unpacked bytes) for packing and unpacking each input, and
// how many times slower than the sample files' average each one is; and the
// same for packing with the best encoder, whose match finder and parse have
// their own worst cases (long shared prefixes everywhere, where every
// position has many matches to price).
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bit_io.h"
#include "coder.h"
#include "model.h"
#include "vantrel/vantrel.h"
#include "whole_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// ---- Inputs for the encoder ------------------------------------------------

void Append(Bytes& out, const std::string& s) {
  out.insert(out.end(), s.begin(), s.end());
}

// Fixed-width numbers counting up (or down): consecutive positions at the same
// offset of a number arrive in increasing key order and share long prefixes,
// so each tree grows into a long chain.
Bytes Counter(std::size_t size, int base, int width, bool down, const char* separator) {
  Bytes out;
  std::uint64_t n = down ? (std::uint64_t{1} << 40) : 0;
  std::string digits(static_cast<std::size_t>(width), '0');
  while (out.size() < size) {
    std::uint64_t v = n;
    for (int i = width - 1; i >= 0; --i) {
      digits[static_cast<std::size_t>(i)] =
          static_cast<char>('0' + v % static_cast<unsigned>(base));
      v /= static_cast<unsigned>(base);
    }
    Append(out, digits);
    Append(out, separator);
    n = down ? n - 1 : n + 1;
  }
  out.resize(size);
  return out;
}

// Every 4-letter word in dictionary order, one a line: a sorted word list.
Bytes SortedWords(std::size_t size) {
  Bytes out;
  for (std::uint32_t n = 0; out.size() < size; ++n) {
    std::uint32_t v = n % (26 * 26 * 26 * 26);
    char w[6] = {0, 0, 0, 0, '\n', 0};
    for (int i = 3; i >= 0; --i, v /= 26) w[i] = static_cast<char>('a' + v % 26);
    Append(out, w);
  }
  out.resize(size);
  return out;
}

// Long runs of one byte, each broken by a single other byte: keys that differ
// only after a long shared prefix.
Bytes RunsWithBreaks(std::size_t size, unsigned minRun, unsigned spread) {
  std::mt19937 rng(5);
  Bytes out;
  while (out.size() < size) {
    out.insert(out.end(), minRun + rng() % spread, 'a');
    out.push_back(static_cast<std::uint8_t>('b' + rng() % 4));
  }
  out.resize(size);
  return out;
}

// Runs of one byte, each ended by a separator and a number counting up (or
// down). Positions at the same offset of successive runs share every byte up
// to the number, and their keys arrive in increasing order; the trees grow
// into chains that reach most of the window.
Bytes RunsWithCounter(std::size_t size, unsigned run, int width, bool down) {
  Bytes out;
  std::string digits(static_cast<std::size_t>(width), '0');
  for (std::uint32_t n = down ? 999999999u : 0; out.size() < size; n = down ? n - 1 : n + 1) {
    out.insert(out.end(), run, 'a');
    out.push_back('b');
    std::uint32_t v = n;
    for (int i = width - 1; i >= 0; --i, v /= 10) {
      digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + v % 10);
    }
    Append(out, digits);
  }
  out.resize(size);
  return out;
}

// Runs whose length grows by one each time: every run's positions have keys
// that no earlier run had, all sharing prefixes of a's.
Bytes GrowingRuns(std::size_t size) {
  Bytes out;
  for (unsigned k = 1; out.size() < size; k = k % 200 + 1) {
    out.insert(out.end(), k, 'a');
    out.push_back('b');
  }
  out.resize(size);
  return out;
}

// A de Bruijn sequence over `alphabet` symbols of order `order`: every string
// of that length occurs once (Fredricksen, Kessler, Maiorana).
Bytes DeBruijn(std::size_t size, unsigned alphabet, unsigned order, std::uint8_t first) {
  Bytes out;
  std::vector<unsigned> a(order + 1, 0);
  std::function<void(unsigned, unsigned)> generate = [&](unsigned t, unsigned p) {
    if (out.size() >= size) return;
    if (t > order) {
      if (order % p == 0) {
        for (unsigned j = 1; j <= p; ++j) out.push_back(static_cast<std::uint8_t>(first + a[j]));
      }
      return;
    }
    a[t] = a[t - p];
    generate(t + 1, p);
    for (unsigned j = a[t - p] + 1; j < alphabet; ++j) {
      a[t] = j;
      generate(t + 1, t);
    }
  };
  while (out.size() < size) generate(1, 1);
  out.resize(size);
  return out;
}

// Fibonacci and Thue-Morse words: highly self-similar, with long repeats at
// every scale.
Bytes FibonacciWord(std::size_t size) {
  Bytes a{'a'}, b{'a', 'b'};
  while (b.size() < size) {
    Bytes next = b;
    next.insert(next.end(), a.begin(), a.end());
    a = std::move(b);
    b = std::move(next);
  }
  b.resize(size);
  return b;
}

Bytes ThueMorse(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = std::popcount(i) % 2 ? 'b' : 'a';
  return out;
}

Bytes Random(std::size_t size) {
  std::mt19937_64 rng(9);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// ---- Streams for the decoder -----------------------------------------------
// Built symbol by symbol with the codec's own model, which the public API
// cannot do: a stream of literals chosen to be as costly as possible to decode.

struct StreamBuilder {
  StreamBuilder() {
    coder = vantrel::detail::NewCoder();
    coder->OnWrite = {[](void* owner, const std::uint8_t* buffer, std::int32_t count) {
                        auto& out = *static_cast<Bytes*>(owner);
                        out.insert(out.end(), buffer, buffer + count);
                        return count;
                      },
                      &stream};
    vantrel::detail::InitTables(*coder);
    vantrel::detail::InitModel(*coder);
  }
  // The depth of every symbol's leaf.
  void Depths(std::vector<unsigned>& depth) const {
    using namespace vantrel::detail;
    std::vector<unsigned> node(NodeCount, 0);
    for (int p = RootNode; p >= 0; --p) {
      const int child = coder->HuffChild[p];
      if (child >= NodeCount) {
        depth[static_cast<std::size_t>(child - NodeCount)] = node[static_cast<std::size_t>(p)];
      } else {
        node[static_cast<std::size_t>(child)] = node[static_cast<std::size_t>(child + 1)] =
            node[static_cast<std::size_t>(p)] + 1;
      }
    }
  }
  Bytes Finish(std::size_t symbols) {
    vantrel::detail::FlushBits(*coder);
    vantrel::detail::StoreBytes(*coder, nullptr, 0);
    vantrel::detail::FreeTables(*coder);
    Bytes packed(vantrel::HeaderSize);
    vantrel::WriteHeader(static_cast<std::uint32_t>(symbols), packed.data());
    packed.insert(packed.end(), stream.begin(), stream.end());
    return packed;
  }
  Bytes stream;
  std::unique_ptr<vantrel::detail::TCoder> coder;
};

// Always the literal whose code is longest at that moment.
Bytes DeepestLiterals(std::size_t size) {
  StreamBuilder b;
  std::vector<unsigned> depth(vantrel::detail::SymbolCount);
  for (std::size_t i = 0; i < size; ++i) {
    b.Depths(depth);
    const auto deepest = std::max_element(depth.begin(), depth.begin() + 256) - depth.begin();
    vantrel::detail::EncodeSymbol(*b.coder, static_cast<std::uint16_t>(deepest));
  }
  return b.Finish(size);
}

// A few literals sent far more often than the rest (weights in Fibonacci
// proportion), so that the others sit 17 or more levels deep, and every fourth
// symbol one of those rare, deep ones.
Bytes SkewedLiterals(std::size_t size) {
  StreamBuilder b;
  static const unsigned weights[] = {1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144};
  std::vector<std::uint16_t> pattern;
  for (unsigned s = 0; s < 12; ++s)
    pattern.insert(pattern.end(), weights[s], static_cast<std::uint16_t>(s));
  std::mt19937 rng(3);
  std::shuffle(pattern.begin(), pattern.end(), rng);
  std::uint16_t rare = 12;
  for (std::size_t i = 0; i < size; ++i) {
    std::uint16_t s;
    if (i % 4 == 3) {
      s = rare;
      rare = static_cast<std::uint16_t>(rare == 255 ? 12 : rare + 1);
    } else {
      s = pattern[i % pattern.size()];
    }
    vantrel::detail::EncodeSymbol(*b.coder, s);
  }
  return b.Finish(size);
}

// ---- Timing -----------------------------------------------------------------

struct Speeds {
  double pack = 0;  // MB/s of unpacked bytes
  double unpack = 0;
  double bestPack = 0;
};

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Best of `repeat` runs. `packed` empty: pack `data` first.
Speeds Measure(const Bytes& data, Bytes packed, int repeat) {
  Speeds s;
  const double mb = static_cast<double>(data.size()) / 1e6;
  if (packed.empty()) {
    // Best of `repeat` packings with `encoder`; each must unpack to `data`.
    const auto timePack = [&](vantrel::Encoder encoder) {
      vantrel::PackOptions options;
      options.encoder = encoder;
      double best = 1e30;
      for (int i = 0; i < repeat; ++i) {
        const auto t0 = Clock::now();
        packed = vantrel::Pack(data, options);
        best = std::min(best, Seconds(Clock::now() - t0));
      }
      Bytes out;
      if (!vantrel::Unpack(packed, out).ok() || out != data) {
        std::fprintf(stderr, "round trip failed\n");
        std::exit(1);
      }
      return mb / best;
    };
    s.bestPack = timePack(vantrel::Encoder::Best);
    s.pack = timePack(vantrel::Encoder::Standard);
  }
  double best = 1e30;
  Bytes out;
  for (int i = 0; i < repeat; ++i) {
    const auto t0 = Clock::now();
    const vantrel::Result r = vantrel::Unpack(packed, out);
    best = std::min(best, Seconds(Clock::now() - t0));
    if (!r.ok() || out.size() != data.size() || (!data.empty() && out != data)) {
      std::fprintf(stderr, "round trip failed\n");
      std::exit(1);
    }
  }
  s.unpack = mb / best;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size = 1 << 20;
  int repeat = 3;
  const char* set = std::getenv("VANTREL_CORPUS_DIR");
  std::string corpus = set != nullptr && *set != '\0' ? set : VANTREL_CORPUS_DIR;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--size" && i + 1 < argc) {
      size = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (!arg.empty() && arg[0] != '-') {
      corpus = arg;
    } else {
      std::fprintf(stderr, "usage: %s [--size BYTES] [--repeat N] [CORPUS_DIR]\n", argv[0]);
      return 2;
    }
  }

  // The sample files' average: all their bytes over all the time they take.
  std::error_code error;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(corpus, error)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  if (files.empty()) {
    std::fprintf(stderr, "%s: no sample files; pass the folder as an argument\n", corpus.c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());
  std::printf("%-28s %10s %10s %10s %10s %8s %10s %8s\n", "input", "bytes", "pack MB/s",
              "unpack MB/s", "pack x", "unpack x", "-9 MB/s", "-9 x");
  double bytes = 0, packTime = 0, unpackTime = 0, bestTime = 0;
  for (const auto& f : files) {
    const Bytes data = vantrel::test::ReadFile(f);
    const Speeds s = Measure(data, {}, repeat);
    const double mb = static_cast<double>(data.size()) / 1e6;
    bytes += mb;
    packTime += mb / s.pack;
    unpackTime += mb / s.unpack;
    bestTime += mb / s.bestPack;
    std::printf("%-28s %10zu %10.2f %10.2f %10s %8s %10.2f\n", f.filename().string().c_str(),
                data.size(), s.pack, s.unpack, "", "", s.bestPack);
  }
  const double packAverage = bytes / packTime, unpackAverage = bytes / unpackTime;
  const double bestAverage = bytes / bestTime;
  std::printf("%-28s %10s %10.2f %10.2f %10s %8s %10.2f\n\n", "sample files (average)", "",
              packAverage, unpackAverage, "", "", bestAverage);

  struct Input {
    const char* name;
    std::function<Bytes()> data;    // for packing and unpacking
    std::function<Bytes()> packed;  // a stream made by hand: unpacking only
  };
  const std::vector<Input> inputs = {
      {"binary counter", [&] { return Counter(size, 2, 24, false, ""); }, nullptr},
      {"binary counter, down", [&] { return Counter(size, 2, 24, true, ""); }, nullptr},
      {"decimal counter lines", [&] { return Counter(size, 10, 10, false, "\n"); }, nullptr},
      {"sorted 4-letter words", [&] { return SortedWords(size); }, nullptr},
      {"runs of 61..68, one break", [&] { return RunsWithBreaks(size, 61, 8); }, nullptr},
      {"runs of 20..219, one break", [&] { return RunsWithBreaks(size, 20, 200); }, nullptr},
      {"runs of 40, number up", [&] { return RunsWithCounter(size, 40, 6, false); }, nullptr},
      {"runs of 40, number down", [&] { return RunsWithCounter(size, 40, 6, true); }, nullptr},
      {"runs of 59, number up", [&] { return RunsWithCounter(size, 59, 6, false); }, nullptr},
      {"runs growing 1..200", [&] { return GrowingRuns(size); }, nullptr},
      {"de Bruijn 2, order 20", [&] { return DeBruijn(size, 2, 20, 'a'); }, nullptr},
      {"de Bruijn 4, order 10", [&] { return DeBruijn(size, 4, 10, 'a'); }, nullptr},
      {"de Bruijn 256, order 3", [&] { return DeBruijn(size, 256, 3, 0); }, nullptr},
      {"Fibonacci word", [&] { return FibonacciWord(size); }, nullptr},
      {"Thue-Morse word", [&] { return ThueMorse(size); }, nullptr},
      {"one byte repeated", [&] { return Bytes(size, 'a'); }, nullptr},
      {"random bytes", [&] { return Random(size); }, nullptr},
      {"stream: deepest literal", nullptr, [&] { return DeepestLiterals(size); }},
      {"stream: skewed, rare deep", nullptr, [&] { return SkewedLiterals(size); }},
  };
  double worstPack = 0, worstUnpack = 0, worstBest = 0;
  for (const auto& in : inputs) {
    Bytes data, packed;
    if (in.packed) {
      packed = in.packed();
      // The expected output, for the check.
      if (!vantrel::Unpack(packed, data).ok()) {
        std::fprintf(stderr, "%s: the built stream does not unpack\n", in.name);
        return 1;
      }
    } else {
      data = in.data();
    }
    const Speeds s = Measure(data, packed, repeat);
    const double packSlower = s.pack > 0 ? packAverage / s.pack : 0;
    const double unpackSlower = unpackAverage / s.unpack;
    worstPack = std::max(worstPack, packSlower);
    worstUnpack = std::max(worstUnpack, unpackSlower);
    const double bestSlower = s.bestPack > 0 ? bestAverage / s.bestPack : 0;
    worstBest = std::max(worstBest, bestSlower);
    if (in.packed) {
      std::printf("%-28s %10zu %10s %10.2f %10s %8.1f\n", in.name, data.size(), "-", s.unpack, "-",
                  unpackSlower);
    } else {
      std::printf("%-28s %10zu %10.2f %10.2f %10.1f %8.1f %10.2f %8.1f\n", in.name, data.size(),
                  s.pack, s.unpack, packSlower, unpackSlower, s.bestPack, bestSlower);
    }
  }
  std::printf(
      "\nworst: packing %.1fx, unpacking %.1fx, packing with -9 %.1fx slower than the sample "
      "files' average\n",
      worstPack, worstUnpack, worstBest);
  return 0;
}
