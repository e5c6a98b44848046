// Damaged, foreign and hostile packed data. Whatever it holds, unpacking must
// end with a status that fits, never read past the data (it sits right before
// an inaccessible page), never hand over more than the announced size, and
// call every cut-short packed file damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "vantrel/vantrel.h"

namespace vantrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::GuardedBuffer;

// Delivers a span in reads of at most `chunk` bytes.
class SpanSource final : public ReadStream {
 public:
  SpanSource(std::span<const std::uint8_t> data, std::size_t chunk) : data_(data), chunk_(chunk) {}
  std::size_t Read(void* buffer, std::size_t count, std::error_code&) override {
    const std::size_t n = std::min({count, chunk_, data_.size() - position_});
    if (n != 0) std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return n;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t chunk_;
  std::size_t position_ = 0;
};

// Keeps what it is given, up to a limit, and counts all of it.
class CollectingSink final : public WriteStream {
 public:
  void Write(const void* buffer, std::size_t count, std::error_code&) override {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    if (bytes.size() < KeepLimit) bytes.insert(bytes.end(), p, p + count);
    total += count;
  }
  static constexpr std::size_t KeepLimit = 16u << 20;
  Bytes bytes;
  std::uint64_t total = 0;
};

Bytes Header(std::uint32_t size) {
  Bytes header(HeaderSize);
  WriteHeader(size, header.data());
  return header;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Text(std::size_t size) {
  static const char* const words[] = {"packed ", "window ", "the ",    "a ",    "match ",
                                      "tree ",   "of ",     "bytes\n", "code ", "symbol "};
  std::mt19937 rng(11);
  Bytes text;
  while (text.size() < size) {
    const char* w = words[rng() % 10];
    text.insert(text.end(), w, w + std::strlen(w));
  }
  text.resize(size);
  return text;
}

// Unpacks `packed` twice, in memory and as a stream read in small pieces, and
// checks what both must give for any input. The status is left in `status`.
::testing::AssertionResult Contained(const Bytes& packed, Status& status) {
  const GuardedBuffer guarded(packed);
  const auto data = guarded.span();

  Bytes out;
  const Result whole = Unpack(data, out);
  status = whole.status;
  const auto announced = ReadPackedSize(data);
  if (!announced) {
    if (whole.status != Status::NotPacked || !out.empty())
      return ::testing::AssertionFailure() << "short header: " << Describe(whole.status);
    return ::testing::AssertionSuccess();
  }
  // A header no data of this length can satisfy is no packed file; the
  // stream level, which knows no length, finds the same as damage.
  const bool impossible = *announced > 48 * (data.size() - HeaderSize);
  if (whole.status != (impossible ? Status::NotPacked : Status::DataTruncated) &&
      !(whole.status == Status::Ok && !impossible))
    return ::testing::AssertionFailure() << "unexpected status: " << Describe(whole.status);
  if (out.size() > *announced)
    return ::testing::AssertionFailure() << out.size() << " bytes for a size of " << *announced;
  if (whole.ok() && out.size() != *announced)
    return ::testing::AssertionFailure() << "ok with " << out.size() << " of " << *announced;

  // The stream level knows no length, so it cannot refuse a large header up
  // front; it must still find the same damage and stop writing.
  SpanSource source(data.subspan(HeaderSize), 97);
  CollectingSink sink;
  const Result streamed = DecodeStream(source, sink, *announced);
  if (streamed.status != (impossible ? Status::DataTruncated : whole.status))
    return ::testing::AssertionFailure()
           << "stream: " << Describe(streamed.status) << ", memory: " << Describe(whole.status);
  if (sink.total > *announced)
    return ::testing::AssertionFailure() << "stream wrote " << sink.total << " bytes";
  if (whole.ok() && sink.bytes != out)
    return ::testing::AssertionFailure() << "stream and memory outputs differ";
  return ::testing::AssertionSuccess();
}

// Writes bit fields most significant bit first, as the packed stream holds them.
class BitWriter {
 public:
  void Put(std::uint32_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1u) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (used_ % 8));
      ++used_;
    }
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  unsigned used_ = 0;
};

// The code of symbol 313 (a 60-byte copy) in the initial model; checked below
// against the encoder's stream for 60 spaces.
constexpr std::uint32_t Copy60Code = 0xC5;
constexpr unsigned Copy60Bits = 8;

// The distance code: a prefix for the upper 6 bits, 3 to 8 bits long, whose
// classes fill the space of 8-bit prefixes in order; then the lower 6 bits.
void PutDistance(BitWriter& bits, unsigned distance) {
  const unsigned high = distance >> 6;
  unsigned total = 0;  // in units of 1/256 of the prefix space
  for (unsigned i = 0;; ++i) {
    const unsigned length = i < 1 ? 3 : i < 4 ? 4 : i < 12 ? 5 : i < 24 ? 6 : i < 48 ? 7 : 8;
    if (i == high) {
      bits.Put(total >> (8 - length), length);
      break;
    }
    total += 1u << (8 - length);
  }
  bits.Put(distance & 63u, 6);
}

// A packed file of 60 bytes whose one token copies them from `distance` back,
// before any byte has been restored.
Bytes FirstCopy(unsigned distance) {
  BitWriter bits;
  bits.Put(Copy60Code, Copy60Bits);
  PutDistance(bits, distance);
  return Concat(Header(60), bits.bytes());
}

TEST(HostileInputs, HandMadeCopyIsTheEncodersStream) {
  EXPECT_EQ(FirstCopy(59), Pack(Bytes(60, ' ')));
}

struct HostileCase {
  std::string name;
  Bytes packed;
  std::optional<Status> expected;  // nullopt: Ok and DataTruncated both fit
};

std::vector<HostileCase> HostileCases() {
  std::vector<HostileCase> cases;
  cases.push_back(
      {"Header4GiBThenFewBytes", Concat(Header(0xFFFFFFFF), {1, 2, 3, 4, 5}), Status::NotPacked});
  cases.push_back({"HeaderOnly", Header(5), Status::NotPacked});
  // All 1 bits: always the second child, distances of 4095.
  cases.push_back({"OnlyOneBits", Concat(Header(100000), Bytes(100000, 0xFF)), Status::Ok});
  cases.push_back(
      {"OnlyOneBitsTooFew", Concat(Header(48 * 64), Bytes(64, 0xFF)), Status::DataTruncated});
  cases.push_back({"OnlyZeroBits", Concat(Header(100000), Bytes(100000, 0x00)), Status::Ok});
  std::mt19937 rng(2024);
  for (int i = 0; i < 8; ++i) {
    Bytes raw(1 + rng() % 3000);
    for (auto& b : raw) b = static_cast<std::uint8_t>(rng());
    cases.push_back({"RandomBytes" + std::to_string(i), raw, std::nullopt});
    // The same with a size that the data could hold.
    if (raw.size() >= HeaderSize) {
      const auto limit = static_cast<std::uint32_t>(48 * (raw.size() - HeaderSize) + 1);
      WriteHeader(static_cast<std::uint32_t>(rng() % limit), raw.data());
      cases.push_back({"RandomStream" + std::to_string(i), raw, std::nullopt});
    }
  }
  // Copies that reach window positions no byte has been written to yet:
  // 4036 to 4095 come after the initial spaces; 4095 is the very position
  // being written.
  for (unsigned d : {4036u, 4060u, 4094u, 4095u}) {
    cases.push_back({"CopyFromUnwritten" + std::to_string(d), FirstCopy(d), Status::Ok});
  }
  return cases;
}

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, IsContained) {
  const HostileCase& c = GetParam();
  Status status{};
  ASSERT_TRUE(Contained(c.packed, status));
  if (c.expected) {
    EXPECT_EQ(Describe(status), Describe(*c.expected));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Hostile, ::testing::ValuesIn(HostileCases()),
                         [](const auto& test) { return test.param.name; });

TEST(HostileInputs, CopyFromUnwrittenIsRepeatable) {
  // Whatever unwritten positions read as, it is the same every time; the part
  // of the copy that wraps round to position 0 reads the initial spaces.
  for (unsigned d : {4036u, 4060u, 4094u, 4095u}) {
    SCOPED_TRACE(d);
    Bytes first, second;
    ASSERT_TRUE(Unpack(FirstCopy(d), first).ok());
    ASSERT_TRUE(Unpack(FirstCopy(d), second).ok());
    EXPECT_EQ(first, second);
    // The copy starts at (4036 - d - 1) mod 4096 and reads the positions up to
    // 4095 before anything is written there; then it wraps round to 0.
    const unsigned from = (4036 + 4096 - d - 1) % 4096;
    const unsigned unwritten = std::min(60u, 4096 - from);
    EXPECT_EQ(Bytes(first.begin() + unwritten, first.end()), Bytes(60 - unwritten, ' '));
  }
}

// Sources whose packed files are cut and flipped below: every token kind, a
// copy that ends the data, and an output that crosses a 4096-byte block.
std::vector<std::pair<std::string, Bytes>> SmallSources() {
  Bytes mixed = Text(700);
  Bytes tail(100, 'x');
  mixed.insert(mixed.end(), tail.begin(), tail.end());
  return {{"one byte", {'A'}},
          {"60 spaces", Bytes(60, ' ')},
          {"text and a run", mixed},
          {"4097 bytes of text", Text(4097)}};
}

TEST(HostileInputs, EveryTruncationIsDamaged) {
  for (const auto& [name, source] : SmallSources()) {
    SCOPED_TRACE(name);
    const Bytes packed = Pack(source);
    for (std::size_t length = 0; length < packed.size(); ++length) {
      SCOPED_TRACE(length);
      const Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(length));
      Status status{};
      ASSERT_TRUE(Contained(cut, status));
      // Too short for the header, or for what the header announces: not a
      // packed file at all; otherwise damaged.
      const bool impossible = length < HeaderSize || source.size() > 48 * (length - HeaderSize);
      ASSERT_EQ(Describe(status), Describe(impossible ? Status::NotPacked : Status::DataTruncated));
    }
  }
}

TEST(HostileInputs, EveryBitFlipIsContained) {
  for (const auto& [name, source] : SmallSources()) {
    if (source.size() > 1000) continue;  // the flips of one small file suffice
    SCOPED_TRACE(name);
    const Bytes packed = Pack(source);
    for (std::size_t bit = 0; bit < packed.size() * 8; ++bit) {
      SCOPED_TRACE(bit);
      Bytes flipped = packed;
      flipped[bit / 8] = static_cast<std::uint8_t>(flipped[bit / 8] ^ (0x80u >> (bit % 8)));
      Status status{};
      ASSERT_TRUE(Contained(flipped, status));
    }
  }
}

}  // namespace
}  // namespace vantrel
