// Incremental unpacking: an Unpacker driven with the caller's buffers, and
// the UnpackingReader on top of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "piece_streams.h"
#include "test_files.h"
#include "vantrel/vantrel.h"

namespace vantrel::test {
namespace {

// What one run of Drive or DrivePacker comes to: the result of its last Update call, the output of
// all its calls joined, and whether the coder called itself finished. A run stopped only by the
// loop's guard shows as finished being false.
struct Driven {
  Result result;
  Bytes out;
  bool finished = false;
};

// Feeds `packed` in pieces of `chunk` bytes and takes the output through a
// buffer of `room` bytes.
Driven Drive(const Bytes& packed, std::size_t chunk, std::size_t room,
             const UnpackOptions& options = {}) {
  // One Unpacker lives through the whole run, so whatever it holds between calls, such as half a
  // header, has to survive the piece boundaries.
  Unpacker unpacker(options);
  Driven d;
  Bytes buffer(room);
  std::size_t fed = 0;
  // The guard turns a coder that makes no progress into a failed expectation on finished rather
  // than a test that hangs.
  for (int guard = 0; guard < 10'000'000 && !unpacker.Finished(); ++guard) {
    // A chunk of SIZE_MAX offers everything at once, since the minimum is then what remains. Once
    // all is fed, n is 0 and the loop goes on with empty input until the remaining output has been
    // taken.
    const std::size_t n = std::min(chunk, packed.size() - fed);
    std::span<const std::uint8_t> input(packed.data() + fed, n);
    // True for the piece that reaches the end of packed, and for each later call, whether that
    // offers the unread rest of the piece or nothing. Empty input has it set from the first call.
    const bool end = fed + n == packed.size();
    std::span<std::uint8_t> output(buffer);
    // Update moves the front of both spans forward: what stays in input was not taken, and what
    // stays in output is unused room.
    d.result = unpacker.Update(input, output, end);
    // Only the bytes taken count. If 2 of a 7-byte piece are left, fed grows by 5 and the next
    // piece starts with those 2.
    fed += n - input.size();
    // The written part is the buffer less the room left over: with a room of 100 and 30 left, the
    // first 70 bytes are kept. This comes before the result is looked at, so bytes given out by a
    // failing call are kept too.
    d.out.insert(d.out.end(), buffer.begin(),
                 buffer.end() - static_cast<std::ptrdiff_t>(output.size()));
    if (!d.result) break;
  }
  d.finished = unpacker.Finished();
  return d;
}

// Packs with a check value, which takes up the last 16 bytes of the file; tests below swap or
// break just those. The expectation is an EXPECT because an ASSERT cannot be used in a function
// that returns a value.
Bytes Checked(const Bytes& data) {
  PackOptions options;
  options.check = true;
  Bytes out;
  EXPECT_TRUE(Pack(data, out, options));
  return out;
}

TEST(UnpackerTest, GivesWhatUnpackGivesWhateverThePieces) {
  Bytes mixed = RandomData(9000);
  const Bytes text = SampleData(60'000);
  mixed.insert(mixed.end(), text.begin(), text.end());
  Bytes trailing = Pack(SampleData(5000));
  trailing.insert(trailing.end(), {1, 2, 3});
  const Bytes inputs[] = {Pack({}),    Pack(Bytes{42}), Pack(SampleData(4096)),
                          Pack(mixed), Checked(mixed),  Checked({}),
                          trailing};
  for (const Bytes& packed : inputs) {
    // The one-call Unpack is the reference for the bytes as well as for the trailing count and the
    // check flag, so the input with 3 stray bytes needs no case of its own.
    Bytes expected;
    const Result whole = Unpack(packed, expected);
    ASSERT_TRUE(whole);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, SIZE_MAX}) {
      for (const std::size_t room : {std::size_t{1}, std::size_t{100}, std::size_t{65536}}) {
        SCOPED_TRACE(testing::Message()
                     << packed.size() << " bytes, pieces of " << chunk << ", room " << room);
        if (chunk == 1 && room == 1 && packed.size() > 10'000) continue;  // slow, nothing new
        const Driven d = Drive(packed, chunk, room);
        ASSERT_TRUE(d.result) << d.result.Message();
        EXPECT_TRUE(d.finished);
        EXPECT_EQ(d.out, expected);
        EXPECT_EQ(d.result.trailingBytes, whole.trailingBytes);
        EXPECT_EQ(d.result.checked, whole.checked);
        // Trailing bytes count as read: the whole file is consumed, including what follows the
        // packed data.
        EXPECT_EQ(d.result.bytesRead, packed.size());
        EXPECT_EQ(d.result.bytesWritten, expected.size());
      }
    }
  }
}

TEST(UnpackerTest, OutputComesBeforeTheInputEndsAndInputWaitsForRoom) {
  const Bytes data = RandomData(300'000);
  const Bytes packed = Pack(data);
  Unpacker unpacker;
  Bytes buffer(1 << 20);
  // Only half of the packed bytes are offered, and the buffer of 1,048,576 bytes is larger than
  // the whole output, so a lack of room cannot be what holds anything back.
  std::span<const std::uint8_t> half(packed.data(), packed.size() / 2);
  std::span<std::uint8_t> output(buffer);
  ASSERT_TRUE(unpacker.Update(half, output));
  EXPECT_TRUE(half.empty());
  EXPECT_GT(buffer.size() - output.size(), data.size() / 3) << "output appears as input arrives";
  // The size stands in the header at the front of the file, so it is known long before the data is
  // complete.
  EXPECT_EQ(unpacker.UnpackedSize(), data.size());

  // No room: the unpacker takes no more than about a block of input, rather
  // than holding what it cannot give out.
  Unpacker stalled;
  std::span<const std::uint8_t> all(packed);
  std::span<std::uint8_t> none;
  ASSERT_TRUE(stalled.Update(all, none));
  // At most 12,287 bytes may be gone from the input, out of a file of random data that is far
  // larger. The call itself succeeds: no room is a reason to wait, not an error.
  EXPECT_LT(packed.size() - all.size(), 3 * 4096u);
  EXPECT_FALSE(stalled.Finished());
}

TEST(UnpackerTest, Failures) {
  const Bytes data = SampleData(30'000);
  const Bytes packed = Pack(data);
  Bytes cut(packed.begin(), packed.end() - 40);
  // The check value of other data of the same size: a well-formed trailer.
  Bytes mismatch = Checked(data);
  const Bytes donor = Checked(SampleData(30'000, 9));
  // Only the trailer is exchanged. The packed stream before it stays whole, so the data decodes
  // and the mismatch lies in the check value alone.
  std::copy(donor.end() - 16, donor.end(), mismatch.end() - 16);
  struct Case {
    const char* name;
    Bytes input;
    Status status;
  };
  const Case cases[] = {
      {"ends within the header", {1, 2}, Status::NotPacked},
      {"empty", {}, Status::NotPacked},
      {"truncated", cut, Status::DataTruncated},
      {"check value of other data", mismatch, Status::CheckMismatch},
  };
  for (const Case& c : cases) {
    // Pieces of 3 divide neither the 4-byte header nor the 16-byte trailer evenly, so both arrive
    // split over several calls.
    for (const std::size_t chunk : {std::size_t{3}, SIZE_MAX}) {
      SCOPED_TRACE(testing::Message() << c.name << ", pieces of " << chunk);
      const Driven d = Drive(c.input, chunk, 1000);
      EXPECT_EQ(d.result.status, c.status);
      // A failure finishes the run as success does, so a caller looping on Finished stops either
      // way.
      EXPECT_TRUE(d.finished);
      // Bounds the comparison below, since std::equal with three iterators reads as many bytes of
      // data as out holds.
      EXPECT_LE(d.out.size(), data.size());
      EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), data.begin()))
          << "what comes out is the data's beginning";
    }
  }

  // A cancel ends the run, and stays.
  UnpackOptions options;
  // Returning false cancels, here at the first report of 5000 bytes or more. The buffer of 100,000
  // bytes could take all 30,000, so nothing but the callback ends this run early.
  options.progress = [](std::uint64_t done, std::uint64_t) { return done < 5000; };
  Unpacker unpacker(options);
  Bytes buffer(100'000);
  std::span<const std::uint8_t> input(packed);
  std::span<std::uint8_t> output(buffer);
  EXPECT_EQ(unpacker.Update(input, output, true).status, Status::Canceled);
  EXPECT_TRUE(unpacker.Finished());
  // The spans are passed on as the first call left them; the outcome is kept, and decoding does
  // not resume.
  EXPECT_EQ(unpacker.Update(input, output, true).status, Status::Canceled);
}

// The stream calls and the Unpacker frame a packed file with one engine, so
// on empty and damaged files they agree to the byte: status, the bytes
// written, trailing bytes and the check. A source that knows its length
// refuses a header that claims more than that length can hold before
// decoding (NotPacked, nothing written); the others learn the length only at
// the end and find the stream cut short instead.
TEST(FramingTest, StreamCallsAndUnpackerAgreeOnEmptyAndDamagedFiles) {
  const Bytes data = SampleData(30'000);
  const Bytes plain = Pack(data);
  const Bytes checked = Checked(data);
  // Both helpers take their bytes by value, so plain and checked stay intact for the other cases.
  auto with = [](Bytes bytes, std::initializer_list<std::uint8_t> more) {
    bytes.insert(bytes.end(), more);
    return bytes;
  };
  // Rewrites only the size in the header and leaves the stream as it was, so the file claims more
  // or less than it really holds.
  auto claiming = [](Bytes bytes, std::uint32_t size) {
    WriteHeader(size, bytes.data());
    return bytes;
  };
  Bytes otherCheck = checked;  // the well-formed check value of other data
  const Bytes donor = Checked(SampleData(30'000, 9));
  std::copy(donor.end() - 16, donor.end(), otherCheck.end() - 16);
  Bytes brokenCheck = checked;
  // Inverting the trailer's first byte makes it no check value at all. The data is still good, so
  // the case expects Ok, unchecked, with the 16 bytes counted as trailing; a well-formed but wrong
  // value gives CheckMismatch instead.
  brokenCheck[checked.size() - 16] ^= 0xFF;

  // The status, trailing and checked fields describe the paths that learn the length at the end.
  // The sized paths must match them too, unless refusedWhenSized is set.
  struct Case {
    const char* name;
    Bytes input;
    Status status;
    std::uint64_t trailing;
    bool checked;
    bool refusedWhenSized;  // a length that cannot hold the size claimed
  };
  // The two claims on the plain stream differ in what its length allows: 31,000 bytes might fit,
  // so even a sized source decodes and finds the data short, while 4 GiB cannot. A bare header
  // claiming 100 bytes is refused in the same way.
  const Case cases[] = {
      {"empty", {}, Status::NotPacked, 0, false, false},
      {"1 byte", {0x2A}, Status::NotPacked, 0, false, false},
      {"header of an empty file only", {0, 0, 0, 0}, Status::Ok, 0, false, false},
      {"header claiming 100 only", {100, 0, 0, 0}, Status::DataTruncated, 0, false, true},
      {"empty file", Pack({}), Status::Ok, 0, false, false},
      {"empty file, its literal cut", {0, 0, 0, 0, 0xC6}, Status::Ok, 0, false, false},
      {"empty file, checked", Checked({}), Status::Ok, 0, true, false},
      {"empty file, trailing", with(Pack({}), {1, 2, 3}), Status::Ok, 3, false, false},
      {"truncated stream", Bytes(plain.begin(), plain.end() - 40), Status::DataTruncated, 0, false,
       false},
      {"stream, good check value", checked, Status::Ok, 0, true, false},
      {"stream, check value of other data", otherCheck, Status::CheckMismatch, 0, false, false},
      {"stream, broken check value", brokenCheck, Status::Ok, 16, false, false},
      {"stream, trailing garbage", with(plain, {1, 2, 3}), Status::Ok, 3, false, false},
      {"check value, trailing", with(checked, {1, 2, 3}), Status::Ok, 3, true, false},
      {"header claiming 1000 more", claiming(plain, 31'000), Status::DataTruncated, 0, false,
       false},
      {"header claiming 4 GiB", claiming(plain, UINT32_MAX), Status::DataTruncated, 0, false, true},
  };
  struct Outcome {
    const char* path;
    Result result;
    Bytes out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Outcome> learning;  // the length known only at the end
    std::vector<Outcome> sized;
    {
      PieceReader reader(c.input, 1000, PieceReader::Pieces::Varied);
      BytesWriter writer;
      // The members of a braced list are evaluated from left to right, so UnpackStream has filled
      // the writer before its bytes are copied.
      learning.push_back(
          {"UnpackStream, size unknown", UnpackStream(reader, writer), writer.bytes});
    }
    for (const std::size_t chunk : {SIZE_MAX, std::size_t{1}}) {
      const Driven d = Drive(c.input, chunk, 1000);
      EXPECT_TRUE(d.finished);
      learning.push_back(
          {chunk == 1 ? "Unpacker, byte by byte" : "Unpacker, whole", d.result, d.out});
    }
    {
      Bytes out;
      const Result result = Unpack(c.input, out);
      sized.push_back({"Unpack", result, out});
      PieceReader reader(c.input, 4096, PieceReader::Pieces::Whole, true);
      BytesWriter writer;
      sized.push_back({"UnpackStream, size known", UnpackStream(reader, writer), writer.bytes});
    }
    // A refused file is held to its own rule, NotPacked with nothing written. Otherwise the sized
    // outcomes join the others and all of them have to agree.
    if (c.refusedWhenSized) {
      for (const Outcome& o : sized) {
        EXPECT_EQ(o.result.status, Status::NotPacked) << o.path;
        EXPECT_EQ(o.result.bytesWritten, 0u) << o.path;
      }
    } else {
      learning.insert(learning.end(), sized.begin(), sized.end());
    }
    // Taken after the insertion above, which may reallocate the vector and would leave an earlier
    // reference dangling. This one outcome is held against the table, and the rest against it.
    const Outcome& first = learning.front();
    EXPECT_EQ(first.result.status, c.status) << first.result.Message();
    EXPECT_EQ(first.result.trailingBytes, c.trailing);
    EXPECT_EQ(first.result.checked, c.checked);
    for (const Outcome& o : learning) {
      SCOPED_TRACE(o.path);
      EXPECT_EQ(o.result.status, first.result.status);
      EXPECT_EQ(o.result.bytesWritten, first.result.bytesWritten);
      // Ties the reported count to the bytes that really came out, which comparing the results
      // with each other would not show.
      EXPECT_EQ(o.result.bytesWritten, o.out.size());
      EXPECT_EQ(o.result.trailingBytes, first.result.trailingBytes);
      EXPECT_EQ(o.result.checked, first.result.checked);
      EXPECT_TRUE(o.out == first.out);
      // Inputs under 8 bytes are written by hand or packed from nothing, so they owe no beginning
      // of data.
      EXPECT_TRUE(std::equal(o.out.begin(), o.out.end(), data.begin()) || o.out.empty() ||
                  c.input.size() < 8)
          << "what comes out is the data's beginning";
    }
  }
}

// Feeds `data` to a Packer in pieces of `chunk` bytes through `room` bytes of output.
Driven DrivePacker(const Bytes& data, std::size_t chunk, std::size_t room,
                   const PackerOptions& options = {}) {
  // The total size is fixed here, before any input, which is why Update needs no end flag as the
  // Unpacker's does.
  Packer packer(data.size(), options);
  Driven d;
  Bytes buffer(room);
  std::size_t fed = 0;
  for (int guard = 0; guard < 10'000'000 && !packer.Finished(); ++guard) {
    // Becomes an empty span once all data is taken; the calls then only fetch output that had no
    // room before.
    std::span<const std::uint8_t> input(data.data() + fed, std::min(chunk, data.size() - fed));
    // Update shrinks input, so the offered size has to be noted first to tell how much was taken.
    const std::size_t offered = input.size();
    std::span<std::uint8_t> output(buffer);
    d.result = packer.Update(input, output);
    fed += offered - input.size();
    d.out.insert(d.out.end(), buffer.begin(),
                 buffer.end() - static_cast<std::ptrdiff_t>(output.size()));
    if (!d.result) break;
  }
  d.finished = packer.Finished();
  return d;
}

TEST(PackerTest, GivesPacksBytesWhateverThePieces) {
  Bytes mixed = RandomData(9000);
  const Bytes text = SampleData(60'000);
  mixed.insert(mixed.end(), text.begin(), text.end());
  const Bytes inputs[] = {{}, {42}, SampleData(59), SampleData(61), SampleData(4096), mixed};
  for (const Bytes& data : inputs) {
    for (const bool check : {false, true}) {
      PackOptions options;
      options.check = check;
      Bytes expected;
      // The reference is the one-call Pack with the same check setting. The match is byte for
      // byte, so neither piece size nor room may influence how the data is coded.
      ASSERT_TRUE(Pack(data, expected, options));
      PackerOptions packing;
      packing.check = check;
      for (const std::size_t chunk :
           {std::size_t{1}, std::size_t{59}, std::size_t{5000}, SIZE_MAX}) {
        // With a room of 1 each call can give out a single byte, so many calls follow after the
        // last input has been taken.
        for (const std::size_t room : {std::size_t{1}, std::size_t{3000}, std::size_t{1 << 17}}) {
          SCOPED_TRACE(testing::Message() << data.size() << " bytes, check " << check
                                          << ", pieces of " << chunk << ", room " << room);
          const Driven d = DrivePacker(data, chunk, room, packing);
          ASSERT_TRUE(d.result) << d.result.Message();
          EXPECT_TRUE(d.finished);
          EXPECT_EQ(d.out, expected);
          EXPECT_EQ(d.result.bytesRead, data.size());
          EXPECT_EQ(d.result.bytesWritten, expected.size());
        }
      }
    }
  }
}

TEST(PackerTest, OutputComesAsInputArrivesAndNothingBeyondTheSizeIsTaken) {
  const Bytes data = RandomData(200'000);
  // Half the size of data, so there are real bytes beyond the announced end to offer.
  Packer packer(100'000);
  Bytes buffer(1 << 20);
  std::span<const std::uint8_t> half(data.data(), 50'000);
  std::span<std::uint8_t> output(buffer);
  ASSERT_TRUE(packer.Update(half, output));
  EXPECT_GT(buffer.size() - output.size(), 40'000u) << "packed bytes before the input ends";

  std::span<const std::uint8_t> rest(data.data() + 50'000, 150'000);
  // The output span goes on where the first call stopped, so the packed file lies in one piece in
  // the buffer.
  ASSERT_TRUE(packer.Update(rest, output));
  // Of the 150,000 bytes offered, 50,000 complete the announced 100,000, and the other 100,000 are
  // left in the span.
  EXPECT_EQ(rest.size(), 100'000u) << "the bytes beyond the size stay the caller's";
  EXPECT_TRUE(packer.Finished());
  const Bytes first(data.begin(), data.begin() + 100'000);
  // The front of output now marks the end of everything written, so this range is the output of
  // both calls.
  EXPECT_EQ(Bytes(buffer.data(), output.data()), Pack(first));
}

TEST(PackerTest, Failures) {
  // The limit itself is already too large. The refusal comes from the first Update, even with no
  // input, and finishes the packer.
  Packer huge(MaxUnpackedSize);
  Bytes buffer(100);
  std::span<const std::uint8_t> none;
  std::span<std::uint8_t> output(buffer);
  EXPECT_EQ(huge.Update(none, output).status, Status::SourceTooLarge);
  EXPECT_TRUE(huge.Finished());

  const Bytes data = SampleData(100'000);
  PackerOptions options;
  // The total reported is the size given to the Packer, from the first report on. The run is
  // cancelled at the first report of 20,000 bytes or more.
  options.progress = [](std::uint64_t done, std::uint64_t total) {
    EXPECT_EQ(total, 100'000u);
    return done < 20'000;
  };
  const Driven d = DrivePacker(data, 8192, 1 << 20, options);
  EXPECT_EQ(d.result.status, Status::Canceled);
  EXPECT_TRUE(d.finished);
}

// A source that hands out at most chunk bytes per Read however many are asked for, so its users
// must cope with short reads. It returns 0 at the end and never sets the error.
class ChunkReader final : public ReadStream {
 public:
  ChunkReader(Bytes data, std::size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  std::size_t Read(void* buffer, std::size_t count, std::error_code&) override {
    const std::size_t n = std::min({count, chunk_, data_.size() - position_});
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n > 0) std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return n;
  }

 private:
  Bytes data_;
  std::size_t chunk_;
  std::size_t position_ = 0;
};

TEST(UnpackingReaderTest, ReadsTheUnpackedBytesAndEndsWithTheOutcome) {
  const Bytes data = SampleData(50'000);
  for (const std::size_t chunk : {std::size_t{5}, std::size_t{100'000}}) {
    for (const std::size_t readSize : {std::size_t{1}, std::size_t{777}, std::size_t{1 << 16}}) {
      SCOPED_TRACE(testing::Message() << chunk << " " << readSize);
      ChunkReader packed(Checked(data), chunk);
      UnpackingReader reader(packed);
      Bytes out, buffer(readSize);
      std::error_code error;
      // A read of 0 ends the loop for the end of the data and for a failure alike; only the error
      // checked afterwards tells them apart.
      while (const std::size_t n = reader.Read(buffer.data(), buffer.size(), error)) {
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
      }
      EXPECT_FALSE(error) << error.message();
      EXPECT_EQ(out, data);
      // The check value comes last in the packed file, so the outcome is asked for only once the
      // reads have run dry.
      EXPECT_TRUE(reader.Outcome().checked);
    }
  }
  // Packing what the reader delivers gives the file again: a stream is a stream.
  ChunkReader packed(Pack(data), 4096);
  UnpackingReader reader(packed);
  // Packing needs the total size before it starts, so the known size of data is supplied along
  // with the reader.
  SizedReader sized(reader, data.size());
  std::vector<std::uint8_t> repacked;
  // Appends to the vector it is given by reference, so repacked holds the whole file as soon as
  // PackStream returns.
  class Sink final : public WriteStream {
   public:
    explicit Sink(Bytes& b) : b_(b) {}
    void Write(const void* p, std::size_t n, std::error_code&) override {
      b_.insert(b_.end(), static_cast<const std::uint8_t*>(p),
                static_cast<const std::uint8_t*>(p) + n);
    }
    Bytes& b_;
  } sink(repacked);
  ASSERT_TRUE(PackStream(sized, sink));
  EXPECT_EQ(repacked, Pack(data));

  Bytes cut = Pack(data);
  cut.resize(cut.size() - 30);
  ChunkReader damaged(cut, 4096);
  UnpackingReader failing(damaged);
  Bytes buffer(1 << 20);
  std::error_code error;
  // The bytes that come out before the damage are dropped; the loop only drives the reader to its
  // end, where the error is set.
  while (failing.Read(buffer.data(), buffer.size(), error) > 0) {
  }
  // The same failure shows in two places: as an error code for callers that know only the stream
  // interface, and as a status in Outcome.
  EXPECT_EQ(error, make_error_code(Status::DataTruncated));
  EXPECT_EQ(error.message(), "packed data is truncated or damaged");
  EXPECT_EQ(failing.Outcome().status, Status::DataTruncated);
}

}  // namespace
}  // namespace vantrel::test
