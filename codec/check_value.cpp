// CRC-32 by tables, eight bytes a step ("slicing by 8"): the library keeps
// no dependency, and the Windows and web builds have no zlib at hand; the
// tests compare it with zlib's. On x86-64 processors with carry-less
// multiplication, blocks of 64 bytes and more are folded 16 bytes at a time
// instead (about ten times the speed of the tables, which cost an unpack
// about a tenth of its time); the tables take the rest and every other machine.
#include "check_value.h"

#include <algorithm>
#include <cstring>

#include "coder.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VANTREL_CRC_FOLDING 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace vantrel::detail {

namespace {

// The reflected form handles the lowest bit first, which is why the CRC code below shifts right.
constexpr std::uint32_t Polynomial = 0xEDB88320;

// t[k][i] is what byte i contributes to the CRC when k more bytes follow it.
struct Tables {
  std::uint32_t t[8][256];
};

constexpr Tables MakeTables() {
  Tables tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ Polynomial : c >> 1;
    tables.t[0][i] = c;
  }
  // Each table extends the one before by one zero byte. t[0] must be complete first, because the
  // lookup can hit any of its entries.
  for (std::uint32_t i = 0; i < 256; ++i) {
    for (int k = 1; k < 8; ++k) {
      const std::uint32_t previous = tables.t[k - 1][i];
      tables.t[k][i] = (previous >> 8) ^ tables.t[0][previous & 0xFF];
    }
  }
  return tables;
}

constexpr Tables CrcTables = MakeTables();
static_assert(CrcTables.t[0][1] == 0x77073096);

constexpr std::uint8_t Marker[4] = {'V', 'C', 'K', '1'};

// Assembled byte by byte, so host byte order and alignment do not matter: 01 02 00 00 gives 513.
std::uint32_t Load32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void Store32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The running value is kept inverted (as zlib's is inside) between the
// steps below.
std::uint32_t TableCrc(std::uint32_t crc, const std::uint8_t* p, std::size_t size) {
  const auto& t = CrcTables.t;
  for (; size >= 8; size -= 8, p += 8) {
    const std::uint32_t low = Load32(p) ^ crc;
    const std::uint32_t high = Load32(p + 4);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^
          t[0][high >> 24];
  }
  for (; size > 0; --size, ++p) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
  return crc;
}

#ifdef VANTREL_CRC_FOLDING
// Folding: the data is a polynomial over GF(2), bit-reflected as the CRC's
// bits are. Four 128-bit lanes move 512 bits ahead per step by multiplying
// their halves by x^(512+32) and x^(512-32) mod P, one lane absorbs the
// others (x^(128+-32)), then 128 bits shrink to 64 and a Barrett reduction
// gives the 32-bit remainder. The constants are x^n mod P, reflected into 33
// bits, derived here rather than copied.
constexpr std::uint64_t PolynomialFull = 0x104C11DB7;  // P, not reflected

constexpr std::uint64_t Reflect(std::uint64_t value, int bits) {
  std::uint64_t out = 0;
  for (int i = 0; i < bits; ++i) out |= ((value >> i) & 1) << (bits - 1 - i);
  return out;
}

// x^n mod P, reflected and shifted as the folding multiplies it.
constexpr std::uint64_t FoldConstant(int n) {
  std::uint64_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r >> 32) r ^= PolynomialFull;
  }
  return Reflect(r, 32) << 1;
}

// floor(x^64 / P), the Barrett reduction's multiplier, reflected into 33 bits.
constexpr std::uint64_t BarrettQuotient() {
  std::uint64_t quotient = 0;
  // x^64 does not fit in 64 bits: start from its first step, x^64 - x^32 P.
  std::uint64_t rest = (PolynomialFull ^ (std::uint64_t{1} << 32)) << 32;
  quotient |= std::uint64_t{1} << 32;
  for (int shift = 31; shift >= 0; --shift) {
    if ((rest >> (shift + 32)) & 1) {
      quotient |= std::uint64_t{1} << shift;
      rest ^= PolynomialFull << shift;
    }
  }
  return Reflect(quotient, 33);
}

constexpr std::uint64_t Fold512High = FoldConstant(4 * 128 + 32);
constexpr std::uint64_t Fold512Low = FoldConstant(4 * 128 - 32);
constexpr std::uint64_t Fold128High = FoldConstant(128 + 32);
constexpr std::uint64_t Fold128Low = FoldConstant(128 - 32);
constexpr std::uint64_t Fold64 = FoldConstant(64);
constexpr std::uint64_t PolynomialReflected = Reflect(PolynomialFull, 33);
constexpr std::uint64_t Barrett = BarrettQuotient();
static_assert(Fold512High == 0x154442BD4 && Fold128Low == 0x0CCAA009E);
static_assert(PolynomialReflected == 0x1DB710641 && Barrett == 0x1F7011641);

constexpr std::size_t FoldBlock = 64;

__attribute__((target("pclmul,sse4.1"))) inline __m128i FoldInto(__m128i lane, __m128i constants,
                                                                 __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// The inverted CRC after `size` bytes, a multiple of 16 and at least 64.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t FoldingCrc(std::uint32_t crc,
                                                                  const std::uint8_t* p,
                                                                  std::size_t size) {
  const auto load = [](const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = load(p + 16);
  __m128i x2 = load(p + 32);
  __m128i x3 = load(p + 48);
  p += FoldBlock;
  size -= FoldBlock;

  const __m128i k512 =
      _mm_set_epi64x(static_cast<long long>(Fold512Low), static_cast<long long>(Fold512High));
  for (; size >= FoldBlock; size -= FoldBlock, p += FoldBlock) {
    x0 = FoldInto(x0, k512, load(p));
    x1 = FoldInto(x1, k512, load(p + 16));
    x2 = FoldInto(x2, k512, load(p + 32));
    x3 = FoldInto(x3, k512, load(p + 48));
  }

  const __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(Fold128Low), static_cast<long long>(Fold128High));
  x0 = FoldInto(x0, k128, x1);
  x0 = FoldInto(x0, k128, x2);
  x0 = FoldInto(x0, k128, x3);
  for (; size >= 16; size -= 16, p += 16) x0 = FoldInto(x0, k128, load(p));

  // 128 bits to 64 (the low half moved up by x^(128-32)), then 96 to 64.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i x = _mm_xor_si128(_mm_srli_si128(x0, 8), _mm_clmulepi64_si128(x0, k128, 0x10));
  const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(Fold64));
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), k64, 0x00));

  // Barrett: q = (x mod x^32) * mu, then x - q * P leaves the remainder.
  const __m128i barrett =
      _mm_set_epi64x(static_cast<long long>(Barrett), static_cast<long long>(PolynomialReflected));
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, q), 1));
}

// Asked of the processor once, at the first check value, rather than by the
// compiler runtime's feature probe, which runs at every program's start when
// linked in (a dozen CPUID instructions, each a trap to the hypervisor on a
// virtual machine). A constant of the machine, not state of the library.
bool HasFolding() {
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return (c & bit_PCLMUL) != 0 && (c & bit_SSE4_1) != 0;
  }();
  return has;
}
#endif

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  crc = ~crc;
#ifdef VANTREL_CRC_FOLDING
  if (size >= FoldBlock && HasFolding()) {
    const std::size_t folded = size & ~std::size_t{15};
    crc = FoldingCrc(crc, p, folded);
    p += folded;
    size -= folded;
  }
#endif
  return ~TableCrc(crc, p, size);
}

std::uint32_t Crc32ByTables(std::uint32_t crc, const void* data, std::size_t size) {
  return ~TableCrc(~crc, static_cast<const std::uint8_t*>(data), size);
}

Trailer MakeTrailer(std::uint32_t dataCrc, std::uint32_t unpackedSize) {
  Trailer trailer{};
  std::memcpy(trailer.data(), Marker, sizeof Marker);
  Store32(trailer.data() + 4, dataCrc);
  Store32(trailer.data() + 8, unpackedSize);
  // Must come last, as it covers the 12 bytes filled in above.
  Store32(trailer.data() + 12, Crc32(0, trailer.data(), 12));
  return trailer;
}

std::optional<TrailerFields> ParseTrailer(std::span<const std::uint8_t> bytes) {
  // The size test comes first and keeps the reads after it within the 16 bytes.
  if (bytes.size() != TrailerSize || std::memcmp(bytes.data(), Marker, sizeof Marker) != 0 ||
      Load32(bytes.data() + 12) != Crc32(0, bytes.data(), 12)) {
    return std::nullopt;
  }
  return TrailerFields{Load32(bytes.data() + 4), Load32(bytes.data() + 8)};
}

Status JudgeTrailer(std::span<const std::uint8_t> atEnd, std::span<const std::uint8_t> last,
                    std::uint32_t unpackedSize, std::uint32_t dataCrc, std::uint64_t& trailingBytes,
                    bool& checked) {
  if (const auto fields = ParseTrailer(atEnd)) {
    trailingBytes -= TrailerSize;
    if (fields->unpackedSize != unpackedSize || fields->dataCrc != dataCrc)
      return Status::CheckMismatch;
    checked = true;
    return Status::Ok;
  }
  // The input ends in a check value, but the stream did not end right before
  // it: damage changed where the stream ends, in the stream or in the header
  // (whose size then differs from the one stored), so its size is no sign.
  return ParseTrailer(last) ? Status::CheckMismatch : Status::Ok;
}

static_assert(TrailerCollector::Keep >= 2 * IoBufferSize);

void TrailerCollector::Feed(const std::uint8_t* bytes, std::size_t count) {
  if (count == 0) return;
  if (ended_ && atEndLength_ < TrailerSize) {
    // The bytes right after the stream, as long as nothing was skipped there.
    const std::uint64_t want = streamEnd_ + atEndLength_;
    if (want >= offset_ && want - offset_ < count) {
      const auto skip = static_cast<std::size_t>(want - offset_);
      const std::size_t take = std::min(count - skip, TrailerSize - atEndLength_);
      std::memcpy(atEnd_.data() + atEndLength_, bytes + skip, take);
      atEndLength_ += take;
    }
  }
  if (count > Keep) {
    offset_ += count - Keep;
    bytes += count - Keep;
    count = Keep;
  }
  const auto at = static_cast<std::size_t>(offset_ % Keep);
  const std::size_t first = std::min(count, Keep - at);
  std::memcpy(kept_.data() + at, bytes, first);
  std::memcpy(kept_.data(), bytes + first, count - first);
  offset_ += count;
  keptFrom_ = std::max(keptFrom_, offset_ > Keep ? offset_ - Keep : 0);
}

void TrailerCollector::Skip(std::uint64_t count) {
  offset_ += count;
  if (count > 0) keptFrom_ = offset_;
}

bool TrailerCollector::Copy(std::uint64_t from, std::uint8_t* out, std::size_t count) const {
  if (from < keptFrom_ || from + count > offset_) return false;
  for (std::size_t k = 0; k < count; ++k)
    out[k] = kept_[static_cast<std::size_t>((from + k) % Keep)];
  return true;
}

void TrailerCollector::StreamEnds(std::uint64_t streamBytes) {
  streamEnd_ = streamBytes;
  ended_ = true;
  atEndLength_ = 0;
  if (streamBytes >= offset_) return;
  const auto have =
      static_cast<std::size_t>(std::min<std::uint64_t>(offset_ - streamBytes, TrailerSize));
  if (Copy(streamBytes, atEnd_.data(), have)) atEndLength_ = have;
}

void TrailerCollector::Judge(std::uint32_t unpackedSize, std::uint32_t dataCrc,
                             Result& result) const {
  Trailer last{};
  const bool hasLast =
      offset_ >= TrailerSize && Copy(offset_ - TrailerSize, last.data(), TrailerSize);
  result.trailingBytes = offset_ > streamEnd_ ? offset_ - streamEnd_ : 0;
  result.status = JudgeTrailer(std::span(atEnd_).first(atEndLength_),
                               std::span(last).first(hasLast ? TrailerSize : 0), unpackedSize,
                               dataCrc, result.trailingBytes, result.checked);
}

}  // namespace vantrel::detail
