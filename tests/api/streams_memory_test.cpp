// The stream-level and in-memory entry points, and the result's texts.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "test_files.h"
#include "vantrel/files.h"

namespace vantrel::test {
namespace {

// Delivers `data` in reads of at most `chunk` bytes; optionally fails at read
// call `failAt`; optionally hides its size.
class MemoryReader final : public ReadStream {
 public:
  // With the default chunk of SIZE_MAX a read is cut only by the caller's count and the data left.
  // With `sized` false, Size() returns nothing, as a pipe would, and the code under test must find
  // the end from a read of 0.
  explicit MemoryReader(Bytes data, std::size_t chunk = SIZE_MAX, bool sized = true)
      : data_(std::move(data)), chunk_(chunk), sized_(sized) {}
  std::size_t Read(void* buffer, std::size_t count, std::error_code& error) override {
    // The counter goes up before the outcome is known, so a failed call is counted too. Call
    // numbers start at 0, which means the default `failAt` of -1 matches no call. With `failAt` at
    // 2, two reads succeed and the third fails without moving the position.
    if (calls_++ == failAt) {
      error = std::make_error_code(std::errc::io_error);
      return 0;
    }
    // The position moves only by the n computed here, so it can't pass the size and the
    // subtraction can't wrap. At the end n is 0 with no error set, which is how the stream says it
    // is finished. For example, 30,000 bytes in chunks of 1000 take at least 30 reads, and the
    // next one gives 0.
    const std::size_t n = std::min({count, chunk_, data_.size() - position_});
    if (n == 0) return 0;  // an empty vector's data() may be null, which memcpy must not see
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return n;
  }
  std::optional<std::uint64_t> Size() const override {
    return sized_ ? std::optional<std::uint64_t>(data_.size()) : std::nullopt;
  }
  // Set this after construction and before the stream is handed over. The number is compared with
  // a count that runs over the reader's whole life, so a reader is built anew for each run.
  int failAt = -1;
  int Calls() const { return calls_; }

 private:
  Bytes data_;
  std::size_t chunk_;
  bool sized_;
  std::size_t position_ = 0;
  int calls_ = 0;
};

// Collects in memory what is written and counts the calls. A failing call adds to `calls` but
// leaves `bytes` as it was, so a test can tell both how often writing was tried and what got
// through.
class MemoryWriter final : public WriteStream {
 public:
  void Write(const void* buffer, std::size_t count, std::error_code& error) override {
    ++calls;
    // `calls` was just raised, so subtracting 1 gives this call's number from 0. With `failAt` at
    // 1 the second write fails and `calls` stands at 2, the number the error test expects if
    // nobody writes again.
    if (calls - 1 == failAt) {
      error = std::make_error_code(std::errc::no_space_on_device);
      return;
    }
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    bytes.insert(bytes.end(), p, p + count);
  }
  Bytes bytes;
  int calls = 0;
  int failAt = -1;
};

// Drops the header from a packed file and leaves what EncodeStream produces and DecodeStream
// takes. The input must hold at least HeaderSize bytes, or the iterators would be out of order.
Bytes Stream(const Bytes& packed) {
  return Bytes(packed.begin() + HeaderSize, packed.end());
}

constexpr Encoder Encoders[] = {Encoder::Standard, Encoder::Best};

std::string Name(Encoder encoder) {
  return encoder == Encoder::Best ? "best encoder" : "standard encoder";
}

PackOptions With(Encoder encoder) {
  PackOptions options;
  options.encoder = encoder;
  return options;
}

TEST(StreamsTest, RoundTripWithShortReadsAndUnknownSize) {
  const Bytes data = SampleData(30'000);
  for (const Encoder encoder : Encoders) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{1000}, SIZE_MAX}) {
      SCOPED_TRACE(Name(encoder) + ", reads of " + std::to_string(chunk));
      MemoryReader source(data, chunk, false);
      MemoryWriter packed;
      // Starts at 1 so that the 0 expected below can only have come from the progress callback. If
      // the callback were not called at all, the 1 would remain and the check would fail.
      std::uint64_t lastTotal = 1;
      PackOptions options = With(encoder);
      options.progress = [&](std::uint64_t, std::uint64_t total) {
        lastTotal = total;
        return true;
      };
      const Result pack = EncodeStream(source, packed, options);
      ASSERT_TRUE(pack) << pack.Message();
      EXPECT_EQ(lastTotal, 0u) << "unknown total";
      // The same bytes however the input arrives.
      EXPECT_EQ(packed.bytes, Stream(Pack(data, With(encoder))));
      EXPECT_EQ(pack.bytesRead, data.size());
      EXPECT_EQ(pack.bytesWritten, packed.bytes.size());

      MemoryReader stream(packed.bytes, chunk, false);
      MemoryWriter restored;
      // A bare stream has no header to say how much it unpacks to, so the caller must hand over
      // the unpacked size.
      const Result unpack = DecodeStream(stream, restored, static_cast<std::uint32_t>(data.size()));
      ASSERT_TRUE(unpack) << unpack.Message();
      EXPECT_EQ(restored.bytes, data);
      EXPECT_EQ(unpack.trailingBytes, 0u);
    }
  }
  // Besides restoring the same data, the best encoder has to earn its name here: on this sample
  // its output must be strictly smaller than that of the default options.
  EXPECT_LT(Pack(data, With(Encoder::Best)).size(), Pack(data).size());
}

// A read of 0 is the end: what a stream would deliver after it (a terminal
// after an end-of-file key, say) is not taken in, whichever way packing runs.
TEST(StreamsTest, TheFirstEmptyReadIsTheEnd) {
  const Bytes data = SampleData(30'000);
  const Bytes head(data.begin(), data.begin() + 10'000);
  struct Way {
    const char* name;
    Encoder encoder;
    unsigned threads;
  };
  for (const Way way :
       {Way{"one thread", Encoder::Standard, 1}, Way{"four threads", Encoder::Standard, 4},
        Way{"best encoder", Encoder::Best, 1}}) {
    SCOPED_TRACE(way.name);
    // Ends once after the head, then would go on.
    class Resuming final : public ReadStream {
     public:
      explicit Resuming(const Bytes& data) : data_(data) {}
      std::size_t Read(void* buffer, std::size_t count, std::error_code&) override {
        // Returns 0 exactly once, when the head has been delivered. The flag lets later reads
        // carry on with the remaining 20,000 bytes, so an encoder that reads again after the 0
        // would take them in and give a different `bytesRead` and different output.
        if (position_ == 10'000 && !paused_) {
          paused_ = true;
          return 0;
        }
        // Until the head is used up, reads are capped at 10,000, so none can run across the pause.
        // A request for 64,000 bytes at position 0 gets 10,000, and the next call meets the pause.
        const std::size_t end = position_ < 10'000 ? 10'000 : data_.size();
        const std::size_t n = std::min(count, end - position_);
        if (n > 0) std::memcpy(buffer, data_.data() + position_, n);
        position_ += n;
        return n;
      }

     private:
      // Only a reference is kept, so the vector must outlive the reader. Here `data` belongs to
      // the enclosing test and does.
      const Bytes& data_;
      std::size_t position_ = 0;
      bool paused_ = false;
    } source(data);
    MemoryWriter packed;
    PackOptions options = With(way.encoder);
    options.threads = way.threads;
    const Result pack = EncodeStream(source, packed, options);
    ASSERT_TRUE(pack) << pack.Message();
    EXPECT_EQ(pack.bytesRead, head.size());
    EXPECT_EQ(packed.bytes, Stream(Pack(head, With(way.encoder))));
  }
}

TEST(StreamsTest, DecodeStreamReadsToTheEndToCountTrailingBytes) {
  const Bytes data = SampleData(9000);
  Bytes stream = Stream(Pack(data));
  // The resize keeps the stream and appends 10,000 bytes of filler. The reader hides its size, so
  // the count expected below can't be worked out from a length and has to come from reading on to
  // the end.
  stream.resize(stream.size() + 10'000, 0xAB);
  MemoryReader source(stream, SIZE_MAX, false);
  MemoryWriter out;
  const Result result = DecodeStream(source, out, static_cast<std::uint32_t>(data.size()));
  ASSERT_TRUE(result) << result.Message();
  EXPECT_EQ(out.bytes, data);
  EXPECT_EQ(result.trailingBytes, 10'000u);
}

TEST(StreamsTest, FirstErrorStopsTheRun) {
  const Bytes data = RandomData(40'000);
  const Bytes stream = Stream(Pack(data));
  const auto size = static_cast<std::uint32_t>(data.size());
  for (const Encoder encoder : Encoders) {
    SCOPED_TRACE(Name(encoder));
    {
      MemoryReader source(data);
      // Two reads succeed and the third fails, so the error strikes in the middle of the run. The
      // result must carry the reader's own error code, and its path stays empty because a stream
      // has no file name.
      source.failAt = 2;
      MemoryWriter dest;
      const Result result = EncodeStream(source, dest, With(encoder));
      EXPECT_EQ(result.status, Status::SourceUnreadable);
      EXPECT_TRUE(result.error == std::errc::io_error);
      EXPECT_TRUE(result.path.empty());
    }
    {
      MemoryReader source(data);
      MemoryWriter dest;
      // The first write goes through and the second fails. This needs an input whose packed form
      // takes more than one write, which the 40,000 random bytes provide.
      dest.failAt = 1;
      const Result result = EncodeStream(source, dest, With(encoder));
      EXPECT_EQ(result.status, Status::DestUnwritable);
      EXPECT_TRUE(result.error == std::errc::no_space_on_device);
      EXPECT_EQ(dest.calls, 2) << "nothing is written after the failed write";
      EXPECT_LT(source.Calls(), 8) << "nothing more is read either";
    }
  }
  {
    MemoryReader source(stream);
    // The fourth read fails, so the stream must be long enough for decoding to ask for that many.
    // Shortening the input could let the run finish before the error comes up.
    source.failAt = 3;
    MemoryWriter dest;
    EXPECT_EQ(DecodeStream(source, dest, size).status, Status::SourceUnreadable);
  }
  {
    MemoryReader source(stream);
    MemoryWriter dest;
    dest.failAt = 0;
    EXPECT_EQ(DecodeStream(source, dest, size).status, Status::DestUnwritable);
    EXPECT_EQ(dest.calls, 1);
  }
}

TEST(StreamsTest, TruncatedStreamIsReported) {
  const Bytes data = SampleData(20'000);
  Bytes stream = Stream(Pack(data));
  // Half the stream is missing while the size passed in still names all 20,000 bytes. The decoder
  // may hand out what it restored before the end, so the test asks only that the output be shorter
  // than the data.
  stream.resize(stream.size() / 2);
  MemoryReader source(stream);
  MemoryWriter dest;
  const Result result = DecodeStream(source, dest, static_cast<std::uint32_t>(data.size()));
  EXPECT_EQ(result.status, Status::DataTruncated);
  EXPECT_LT(dest.bytes.size(), data.size());
}

TEST(PackedStreamsTest, RoundTripEqualsPackWithHeaderIncluded) {
  const Bytes data = SampleData(30'000);
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{1000}, SIZE_MAX}) {
    SCOPED_TRACE(chunk);
    // The reader tells its size here, unlike in the EncodeStream test, because PackStream puts the
    // size in a header ahead of the stream and refuses a source that can't give it.
    MemoryReader source(data, chunk);
    MemoryWriter packed;
    const Result pack = PackStream(source, packed);
    ASSERT_TRUE(pack) << pack.Message();
    EXPECT_EQ(packed.bytes, Pack(data));
    EXPECT_EQ(pack.bytesWritten, packed.bytes.size());

    Bytes withTrailing = packed.bytes;
    withTrailing.insert(withTrailing.end(), {1, 2, 3});
    // Unknown size: the bound cannot be checked first, the trailing bytes are still counted.
    MemoryReader stream(withTrailing, chunk, false);
    MemoryWriter restored;
    const Result unpack = UnpackStream(stream, restored);
    ASSERT_TRUE(unpack) << unpack.Message();
    EXPECT_EQ(restored.bytes, data);
    EXPECT_EQ(unpack.trailingBytes, 3u);
  }
}

TEST(PackedStreamsTest, RefusalsComeBeforeAnythingIsWritten) {
  // A header claiming 4,294,967,295 bytes, followed by 8 bytes of stream. At no more than 48
  // unpacked bytes for each stream byte, 8 bytes can hold 384 at most, so a known length is enough
  // to refuse the claim.
  const Bytes claim{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* name;
    Bytes input;
    bool sized;
    Status expected;
  };
  const Case cases[] = {
      {"empty", {}, true, Status::NotPacked},
      {"shorter than the header", {5, 0, 0}, false, Status::NotPacked},
      {"claims more than its length holds", claim, true, Status::NotPacked},
      // Without a size only the decoder finds out.
      {"same claim of unknown length", claim, false, Status::DataTruncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryReader source(c.input, SIZE_MAX, c.sized);
    MemoryWriter out;
    EXPECT_EQ(UnpackStream(source, out).status, c.expected);
    // A refusal for NotPacked must come before the first write, so even an empty write would count
    // against it. The claim of unknown length is left out, since the decoder has already started
    // by the time it fails.
    if (c.expected == Status::NotPacked) {
      EXPECT_EQ(out.calls, 0);
    }
    // UnpackStream has used up the first reader, so ReadHeader gets a fresh one. For the claim of
    // unknown length it succeeds, because the header itself is complete and there is no length to
    // compare it with.
    MemoryReader again(c.input, SIZE_MAX, c.sized);
    std::uint32_t size = 0;
    EXPECT_EQ(ReadHeader(again, size).status,
              c.expected == Status::NotPacked ? Status::NotPacked : Status::Ok);
  }
  MemoryReader failing(claim);
  // The very first read fails. The result must be SourceUnreadable and not NotPacked: a source
  // that couldn't be read says nothing about its format.
  failing.failAt = 0;
  std::uint32_t size = 0;
  EXPECT_EQ(ReadHeader(failing, size).status, Status::SourceUnreadable);

  MemoryReader unsized(SampleData(100), SIZE_MAX, false);
  MemoryWriter out;
  const Result noSize = PackStream(unsized, out);
  EXPECT_EQ(noSize.status, Status::SourceUnreadable);
  EXPECT_TRUE(noSize.error) << "the reason is given";
  EXPECT_EQ(out.calls, 0);
}

TEST(PackedStreamsTest, SourceThatDisagreesWithItsSizeFails) {
  // Says 100 bytes, delivers 50: the header would lie.
  class Liar final : public ReadStream {
   public:
    std::size_t Read(void* buffer, std::size_t count, std::error_code&) override {
      // After 50 bytes the difference is 0 and the read reports the end, with no error set.
      // PackStream therefore has to notice the shortfall itself, by comparing what it got with the
      // 100 bytes announced.
      const std::size_t n = std::min<std::size_t>(count, 50 - given_);
      std::memset(buffer, 'x', n);
      given_ += n;
      return n;
    }
    std::optional<std::uint64_t> Size() const override { return 100; }

   private:
    std::size_t given_ = 0;
  } liar;
  MemoryWriter out;
  EXPECT_EQ(PackStream(liar, out).status, Status::SourceUnreadable);
}

// A packed file, then bytes that go on as long as anyone reads (up to a
// limit, so that a run that ignores its cancel still ends).
class Endless final : public ReadStream {
 public:
  explicit Endless(Bytes start) : start_(std::move(start)) {}
  std::size_t Read(void* buffer, std::size_t count, std::error_code&) override {
    // The limit of 1 GiB turns a missed cancel into a failed check instead of a test that hangs.
    if (given_ >= Limit) return 0;
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t n = 0;
    if (given_ < start_.size()) {
      // A read that begins in the packed file stops at its end, and the filler starts with the
      // next call. `given_` is below the start's size in this branch, so the cast to size_t loses
      // nothing.
      n = std::min(count, start_.size() - static_cast<std::size_t>(given_));
      std::memcpy(p, start_.data() + given_, n);
    } else {
      n = std::min<std::uint64_t>(count, Limit - given_);
      std::memset(p, 'y', n);
    }
    given_ += n;
    return n;
  }
  std::uint64_t Given() const { return given_; }
  static constexpr std::uint64_t Limit = std::uint64_t{1} << 30;

 private:
  Bytes start_;
  std::uint64_t given_ = 0;
};

TEST(PackedStreamsTest, BytesAfterTheStreamAreReadWithProgressAndCancel) {
  const Bytes data = SampleData(30'000);
  const Bytes packed = Pack(data);
  // The cancel comes 1 MiB past the packed file. By then the data must be out, and the progress
  // callback must have been called for bytes that belong to no stream.
  const std::uint64_t stopAt = packed.size() + (1 << 20);
  UnpackOptions options;
  std::uint64_t seen = 0;
  options.progress = [&](std::uint64_t done, std::uint64_t) {
    seen = done;
    return done < stopAt;
  };
  struct Case {
    const char* name;
    std::function<Result(Endless&, MemoryWriter&)> unpack;
  };
  const Case cases[] = {
      {"UnpackStream",
       [&](Endless& in, MemoryWriter& out) { return UnpackStream(in, out, options); }},
      {"DecodeStream",
       [&](Endless& in, MemoryWriter& out) {
         std::uint32_t size = 0;
         EXPECT_TRUE(ReadHeader(in, size));
         return DecodeStream(in, out, size, options);
       }},
      {"UnpackingReader",
       [&](Endless& in, MemoryWriter& out) {
         UnpackingReader reader(in, options);
         std::uint8_t buffer[5000];
         std::error_code error;
         // Read returns 0 for the end, for an error and for a cancel alike, so the loop can't tell
         // them apart. Outcome() is asked afterwards for the verdict.
         while (const std::size_t n = reader.Read(buffer, sizeof buffer, error))
           out.Write(buffer, n, error);
         return reader.Outcome();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Endless in(packed);
    MemoryWriter out;
    // All three cases share `options` and so write to the same `seen`. Without the reset, a case
    // that reported no progress would pass on the value left by the one before.
    seen = 0;
    const Result result = c.unpack(in, out);
    EXPECT_EQ(result.status, Status::Canceled);
    EXPECT_EQ(out.bytes, data) << "the data came out before the cancel";
    EXPECT_GE(seen, stopAt) << "the progress saw the bytes after the stream";
    // The 64 KiB of slack allow for a block read beyond the count last reported. Reading on after
    // the cancel would soon exceed it, since the source goes on to 1 GiB.
    EXPECT_LT(in.Given(), stopAt + (1 << 16)) << "nothing read after the cancel";
  }
}

TEST(PackedStreamsTest, HeaderFitsIsTheBoundEveryCallerChecks) {
  EXPECT_TRUE(HeaderFits(0, 4));
  EXPECT_FALSE(HeaderFits(1, 4));
  EXPECT_FALSE(HeaderFits(1, 0));
  // With a header of 4 bytes, a length of 5 leaves one stream byte, which may stand for up to 48
  // unpacked bytes: 48 fits and 49 doesn't.
  EXPECT_TRUE(HeaderFits(48, 5));
  EXPECT_FALSE(HeaderFits(49, 5));
  // The quotient rounds up to 89,478,486 stream bytes for the largest size. One fewer covers only
  // 4,294,967,280 bytes, 15 too few, so the next line expects a refusal. The 64-bit arithmetic
  // keeps the addition of 47 from wrapping.
  EXPECT_TRUE(HeaderFits(0xFFFFFFFF, 4 + (std::uint64_t{0xFFFFFFFF} + 47) / 48));
  EXPECT_FALSE(HeaderFits(0xFFFFFFFF, 3 + (std::uint64_t{0xFFFFFFFF} + 47) / 48));
}

PackOptions WithCheck() {
  PackOptions options;
  options.check = true;
  return options;
}

Bytes PackChecked(const Bytes& data) {
  Bytes out;
  // This has to be an EXPECT, because the ASSERT macros return without a value and can't be used
  // in a function that returns one.
  EXPECT_TRUE(Pack(data, out, WithCheck()));
  return out;
}

TEST(CheckValueTest, TrailerFollowsTheUnchangedStreamAndIsVerified) {
  // Sizes whose streams end at different places within the coder's blocks.
  for (const std::size_t size : {0u, 1u, 100u, 4095u, 20'000u, 70'001u}) {
    SCOPED_TRACE(size);
    // The first half is random and the second is sample data, so each stream mixes both kinds. An
    // odd size gives the extra byte to the sample: 70,001 becomes 35,000 and 35,001.
    const Bytes data = RandomData(size / 2);
    Bytes mixed = data;
    const Bytes text = SampleData(size - size / 2);
    mixed.insert(mixed.end(), text.begin(), text.end());
    const Bytes plain = Pack(mixed);
    const Bytes checked = PackChecked(mixed);
    ASSERT_EQ(checked.size(), plain.size() + 16);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), checked.begin())) << "same stream";
    // The trailer takes the last 16 bytes and opens with a four-byte marker. TrailerCases relies
    // on this: it changes the marker's first byte to turn the trailer into plain trailing bytes.
    EXPECT_EQ(Bytes(checked.end() - 16, checked.end() - 12), (Bytes{'V', 'C', 'K', '1'}));

    Bytes out;
    const Result result = Unpack(checked, out);
    ASSERT_TRUE(result) << result.Message();
    EXPECT_EQ(out, mixed);
    EXPECT_TRUE(result.checked);
    EXPECT_EQ(result.trailingBytes, 0u);
    EXPECT_FALSE(Unpack(plain, out).checked);

    // Streams of every read size, sized or not, find the trailer too.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{4096}, SIZE_MAX}) {
      for (const bool sized : {true, false}) {
        // With reads of one byte the trailer arrives in 16 pieces, so the reader must gather them
        // before it can decide whether they are a trailer or trailing bytes.
        MemoryReader source(checked, chunk, sized);
        MemoryWriter restored;
        const Result streamed = UnpackStream(source, restored);
        EXPECT_TRUE(streamed.checked) << chunk << " " << sized;
        EXPECT_EQ(streamed.trailingBytes, 0u);
      }
    }
  }
}

TEST(CheckValueTest, DamageIsFoundWhereTheFormatAloneMissesIt) {
  const Bytes data = SampleData(30'000);
  const Bytes checked = PackChecked(data);
  const Bytes plain = Pack(data);
  int missedWithout = 0;
  int changes = 0;
  // Single-byte changes spread over the stream: the ones the decoder takes
  // without complaint all fail the check.
  for (std::size_t i = HeaderSize + 3; i + 16 < checked.size(); i += (checked.size() - 20) / 60) {
    Bytes damaged = checked;
    damaged[i] ^= 0x04;
    Bytes out;
    const Result result = Unpack(damaged, out);
    Bytes damagedPlain = plain;
    damagedPlain[i] ^= 0x04;
    // The same bit is flipped in the file without a trailer. Each success here is damage that the
    // format alone lets through, and the count shows that the trailer has something to catch.
    if (Unpack(damagedPlain, out).ok()) ++missedWithout;
    ++changes;
    EXPECT_FALSE(result.ok()) << "change at " << i;
  }
  EXPECT_GT(missedWithout, 0) << "the format alone lets some through";
  EXPECT_GE(changes, 50);
}

TEST(CheckValueTest, TrailerCases) {
  const Bytes data = SampleData(5000);
  const Bytes checked = PackChecked(data);
  const std::size_t end = checked.size() - 16;
  // A well-formed trailer of other data, of the same size and of another.
  auto transplanted = [&](const Bytes& other) {
    const Bytes donor = PackChecked(other);
    Bytes bytes(checked.begin(), checked.end() - 16);
    bytes.insert(bytes.end(), donor.end() - 16, donor.end());
    return bytes;
  };
  struct Case {
    const char* name;
    Bytes input;
    Status status;
    bool checked;
    std::uint64_t trailing;
  };
  Bytes extra = checked;
  extra.insert(extra.end(), {1, 2, 3});
  Bytes brokenMarker = checked;
  brokenMarker[end] = 'X';
  Bytes cut = checked;
  cut.resize(cut.size() - 1);
  // A header whose size was changed: the stream's end moves off the trailer.
  auto resized = [&](int by) {
    Bytes bytes = checked;
    // Overwrites only the header and leaves stream and trailer alone. The sum is done in int so
    // that a negative `by` works: -16 turns 5000 into 4984.
    WriteHeader(static_cast<std::uint32_t>(static_cast<int>(data.size()) + by), bytes.data());
    return bytes;
  };
  const Case cases[] = {
      {"trailer of other data", transplanted(RandomData(5000)), Status::CheckMismatch, false, 0},
      {"trailer of another size", transplanted(SampleData(5001)), Status::CheckMismatch, false, 0},
      {"trailer then more bytes", extra, Status::Ok, true, 3},
      {"not a trailer: counted as trailing", brokenMarker, Status::Ok, false, 16},
      {"a trailer cut short", cut, Status::Ok, false, 15},
      {"header 16 larger", resized(16), Status::CheckMismatch, false, 0},
      {"header 1 larger", resized(1), Status::CheckMismatch, false, 0},
      {"header 1 smaller", resized(-1), Status::CheckMismatch, false, 0},
      {"header 16 smaller", resized(-16), Status::CheckMismatch, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    const Result result = Unpack(c.input, out);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.checked, c.checked);
    // The count of trailing bytes is compared only for successes. For the failing cases the 0 in
    // the table is just a filler.
    if (result.ok()) {
      EXPECT_EQ(result.trailingBytes, c.trailing);
    }
    // The incremental engine judges the same bytes alike.
    Unpacker unpacker;
    // The 64 spare bytes leave room even for the header that claims 16 more, so one call to Update
    // can reach a verdict. Finished() must hold after a failure as well as after a success.
    Bytes room(data.size() + 64);
    std::span<const std::uint8_t> input(c.input);
    std::span<std::uint8_t> output(room);
    const Result fed = unpacker.Update(input, output, true);
    EXPECT_TRUE(unpacker.Finished());
    EXPECT_EQ(fed.status, c.status);
    EXPECT_EQ(fed.checked, c.checked);
    if (fed.ok()) {
      EXPECT_EQ(fed.trailingBytes, c.trailing);
    }
  }
}

TEST(MemoryTest, PackAndUnpack) {
  for (const Encoder encoder : Encoders) {
    for (const std::size_t size : {0u, 1u, 5u, 4096u, 70'000u}) {
      SCOPED_TRACE(Name(encoder) + ", " + std::to_string(size) + " bytes");
      const Bytes data = SampleData(size);
      const Bytes packed = Pack(data, With(encoder));
      EXPECT_EQ(ReadPackedSize(packed), size);
      // The old contents show that Unpack replaces what the vector held. If it appended, the
      // comparison with `data` would fail.
      Bytes out{1, 2, 3};
      const Result result = Unpack(packed, out);
      ASSERT_TRUE(result) << result.Message();
      EXPECT_EQ(out, data);
      EXPECT_EQ(result.bytesRead, packed.size());
      EXPECT_EQ(result.trailingBytes, 0u);
    }
  }
  // An empty input's stream is the same from both: its one literal.
  EXPECT_EQ(Pack({}, With(Encoder::Best)), Pack({}));
}

TEST(MemoryTest, ResultPackMatchesThrowingPackAndReportsInsteadOfThrowing) {
  const Bytes data = SampleData(20'000);
  Bytes out{7};
  const Result packed = Pack(data, out);
  ASSERT_TRUE(packed) << packed.Message();
  EXPECT_EQ(out, Pack(data));
  EXPECT_EQ(packed.bytesRead, data.size());
  EXPECT_EQ(packed.bytesWritten, out.size());

  PackOptions cancel;
  cancel.progress = [](std::uint64_t, std::uint64_t) { return false; };
  // `out` still holds the file packed above, so finding it empty shows that a canceled call clears
  // the vector and doesn't merely leave it untouched.
  EXPECT_EQ(Pack(data, out, cancel).status, Status::Canceled);
  EXPECT_TRUE(out.empty()) << "no partial packed file is left";
}

TEST(MemoryTest, PackedSizeBoundHoldsForTheWorstInputs) {
  // Random bytes are the worst for a literal coder; one byte over and over
  // with a few others gives the longest codes to the rare ones.
  Bytes skewed(60'000, 'a');
  // Changes 61 of the 60,000 bytes. The low byte of the index gives a new value each time, 0, then
  // 229, then 202, so the rare bytes differ from one another.
  for (std::size_t i = 0; i < skewed.size(); i += 997) skewed[i] = static_cast<std::uint8_t>(i);
  const Bytes inputs[] = {
      {}, {1}, RandomData(1), RandomData(100), RandomData(70'000), skewed, SampleData(50'000)};
  for (const Bytes& data : inputs) {
    SCOPED_TRACE(data.size());
    EXPECT_LE(Pack(data).size(), PackedSizeBound(data.size()));
  }
  static_assert(PackedSizeBound(0) == HeaderSize + 3);
}

TEST(MemoryTest, VersionMacrosMatchTheLibrary) {
  EXPECT_STREQ(Version(), VANTREL_VERSION_STRING);
  EXPECT_EQ(std::to_string(VANTREL_VERSION_MAJOR) + "." + std::to_string(VANTREL_VERSION_MINOR) +
                "." + std::to_string(VANTREL_VERSION_PATCH),
            Version());
}

TEST(MemoryTest, HeaderHelpers) {
  std::uint8_t header[HeaderSize];
  // The size is stored with its lowest byte first on any machine. Reading it back ignores bytes
  // after the fourth, and fewer than four give no value.
  WriteHeader(0x12345678, header);
  EXPECT_EQ(Bytes(header, header + 4), (Bytes{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(ReadPackedSize(Bytes{0x78, 0x56, 0x34, 0x12, 0xFF}), 0x12345678u);
  EXPECT_EQ(ReadPackedSize(Bytes{1, 2, 3}), std::nullopt);
}

TEST(MemoryTest, DamagedInputIsRefusedWithoutReservingItsClaim) {
  Bytes out;
  EXPECT_EQ(Unpack(Bytes{5, 0, 0}, out).status, Status::NotPacked);
  const Bytes claim{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(Unpack(claim, out).status, Status::NotPacked);
  // Capacity is checked because it shows memory that was reserved even if the vector is empty.
  // Believing the header would have meant nearly 4 GiB, far over the 1 MiB allowed here.
  EXPECT_LT(out.capacity(), 1u << 20);

  Bytes packed = Pack(SampleData(10'000));
  packed.resize(packed.size() - 10);
  EXPECT_EQ(Unpack(packed, out).status, Status::DataTruncated);
}

// A file call's options with `unpacking`'s fields, and the defaults for the rest.
template <typename FileOptions>
FileOptions Widened(const UnpackOptions& unpacking) {
  FileOptions options;
  // Assigning through the base reference copies just the UnpackOptions part and leaves the derived
  // fields at their defaults. The cast compiles only for option types that derive from
  // UnpackOptions.
  static_cast<UnpackOptions&>(options) = unpacking;
  return options;
}

// UnpackOptions::maxSize in every call that unpacks: a header over it is refused
// before anything is reserved, created or written; one at it unpacks.
TEST(MemoryTest, MaxSizeIsHonouredByEveryUnpackingCall) {
  const Bytes data = SampleData(20'000);
  const Bytes packed = Pack(data);
  ScratchDir dir;
  WriteFile(dir / "x.pak", packed);
  // What `written` counts depends on the call: reserved capacity for Unpack, bytes for the streams
  // and engines, and 1 or 0 for whether the output file exists. TestFile leaves it at 0. The test
  // compares it with 0 only, so the units needn't agree.
  struct Ran {
    Result result;
    std::uint64_t written = 0;  // bytes that reached the caller
  };
  struct Case {
    const char* name;
    std::function<Ran(const UnpackOptions&)> unpack;
  };
  const Case cases[] = {
      {"Unpack",
       [&](const UnpackOptions& o) {
         Bytes out;
         Ran ran{Unpack(packed, out, o)};
         ran.written = out.capacity();
         return ran;
       }},
      {"UnpackStream",
       [&](const UnpackOptions& o) {
         MemoryReader in(packed);
         MemoryWriter out;
         Ran ran{UnpackStream(in, out, o)};
         ran.written = out.bytes.size();
         return ran;
       }},
      {"DecodeStream",
       [&](const UnpackOptions& o) {
         MemoryReader in(packed);
         std::uint32_t size = 0;
         EXPECT_TRUE(ReadHeader(in, size));
         MemoryWriter out;
         Ran ran{DecodeStream(in, out, size, o)};
         ran.written = out.bytes.size();
         return ran;
       }},
      {"UnpackFile",
       [&](const UnpackOptions& o) {
         Ran ran{UnpackFile(dir / "x.pak", dir / "x", Widened<UnpackFileOptions>(o))};
         ran.written = std::filesystem::exists(PathOf(dir / "x"));
         // Removing the output returns the folder to `x.pak` alone, which the snapshot in the next
         // case depends on.
         std::filesystem::remove(PathOf(dir / "x"));
         return ran;
       }},
      {"UnpackToFile",
       [&](const UnpackOptions& o) {
         MemoryReader in(packed);
         Ran ran{UnpackToFile(in, dir / "y", Widened<UnpackToFileOptions>(o))};
         ran.written = std::filesystem::exists(PathOf(dir / "y"));
         std::filesystem::remove(PathOf(dir / "y"));
         return ran;
       }},
      {"TestFile",
       [&](const UnpackOptions& o) {
         return Ran{TestFile(dir / "x.pak", Widened<TestFileOptions>(o))};
       }},
      {"Unpacker",
       [&](const UnpackOptions& o) {
         Unpacker unpacker(o);
         Bytes room(data.size());
         std::span<const std::uint8_t> input(packed);
         std::span<std::uint8_t> output(room);
         Ran ran{unpacker.Update(input, output, true)};
         // Update moves the output span past the bytes it wrote, so the difference between the
         // room's size and what is left of the span is the number written.
         ran.written = room.size() - output.size();
         return ran;
       }},
      {"UnpackingReader",
       [&](const UnpackOptions& o) {
         MemoryReader in(packed);
         UnpackingReader reader(in, o);
         Bytes room(data.size() + 1);
         std::error_code error;
         Ran ran;
         while (const std::size_t n = reader.Read(room.data(), room.size(), error))
           ran.written += n;
         ran.result = reader.Outcome();
         return ran;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnpackOptions limited;
    // The limit is inclusive: 19,999 refuses the file of 20,000 bytes, and 20,000 lets it through.
    limited.maxSize = data.size() - 1;
    const Ran refused = c.unpack(limited);
    EXPECT_EQ(refused.result.status, Status::SizeLimitExceeded);
    EXPECT_EQ(refused.written, 0u);
    EXPECT_EQ(TakeSnapshot(dir.path()).size(), 1u) << "no output, no temporary file";
    limited.maxSize = data.size();
    EXPECT_TRUE(c.unpack(limited).result.ok());
  }
}

TEST(MemoryTest, TrailingBytesAreCounted) {
  const Bytes data = SampleData(1000);
  Bytes packed = Pack(data);
  packed.insert(packed.end(), {9, 9, 9});
  Bytes out;
  const Result result = Unpack(packed, out);
  ASSERT_TRUE(result);
  EXPECT_EQ(out, data);
  EXPECT_EQ(result.trailingBytes, 3u);
}

TEST(ResultTest, EveryStatusHasItsOwnDescription) {
  std::set<std::string> texts;
  // The loop takes SizeLimitExceeded to be the last status and the values to run from 0 without
  // gaps. A status added after it would go untested until this bound and the count below are
  // moved.
  for (int s = 0; s <= static_cast<int>(Status::SizeLimitExceeded); ++s) {
    const std::string text = Describe(static_cast<Status>(s));
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, "unknown error");
    texts.insert(text);
  }
  // The set drops duplicates, so two statuses that share a text would make it smaller than the
  // number of statuses.
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(Status::SizeLimitExceeded) + 1);
}

TEST(ResultTest, MessageNamesTheFileTheProblemAndTheSystemsReason) {
  Result result;
  result.status = Status::DestUnwritable;
  result.path = "out.pak";
  result.error = std::make_error_code(std::errc::no_space_on_device);
  EXPECT_EQ(result.Message(), "out.pak: cannot write the destination: " + result.error.message());
  // Clearing one field at a time shows that each part of the message brings its own separator: no
  // colon is left behind when the reason or the path is missing.
  result.error.clear();
  EXPECT_EQ(result.Message(), "out.pak: cannot write the destination");
  result.path.clear();
  EXPECT_EQ(result.Message(), "cannot write the destination");
  EXPECT_FALSE(result);
  EXPECT_TRUE(Result{});
}

}  // namespace
}  // namespace vantrel::test
