// Random mixes of KYRFile calls on a read-write file, checked call by call
// against an in-memory model of the byte-positioned rules: byte calls (NB)
// ignore the bit state, a change of direction pads (writing) or drops
// (reading) the partial byte, a move clears the bit state unless it goes to
// the current position, and values read beyond the end get zero bits.
#include "kyrfile.h"
#include "tests/util/kyrfile_fixture.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>

namespace {

using kyrtest::Bytes;

// The shift is done in 64 bits so that 32 is a valid count: Mask(3) is 7 and Mask(32) is
// 0xFFFFFFFF.
uint32_t Mask(uint32_t bits) { return static_cast<uint32_t>((uint64_t{1} << bits) - 1); }

// Holds the file as a byte vector plus a byte position and a bit state. Transfers go through
// ToWriting or ToReading first, which settle a partial byte left by the other direction. Between
// calls k stays within 0 to 7.
class FileModel {
 public:
  explicit FileModel(Bytes initial) : data(std::move(initial)) {}

  Bytes data;
  uint64_t next = 0;  // next byte to transfer
  uint32_t k = 0;     // bits pending (writing) or taken from the current byte (reading)
  // While writing, the low k bits wait here and the bits above them are zero. While reading, it is
  // the whole current byte, whose low k bits are already used; with k at 0 it is not consulted.
  uint32_t b = 0;     // the pending bits or the current byte
  bool writing = false;

  // A partly read byte does not count as passed: after 3 bits of byte 0, next is 1 but the
  // position is 0. Pending written bits do not count either.
  uint64_t Pos() const { return writing ? next : next - (k != 0); }
  // The position can lie beyond the data after a move past the end, and the size then follows it.
  uint64_t Size() const { return std::max<uint64_t>(data.size(), Pos()); }
  bool AtEnd() const { return Pos() >= data.size(); }

  uint64_t SetPos(uint64_t target) {
    uint64_t old = Pos();
    if (target == old) return old;
    // Padding has to come before next changes, so that the pending bits land at the old position.
    Pad();
    k = b = 0;
    next = target;
    return old;
  }
  void ByteAlign() {
    Pad();
    k = b = 0;
  }
  void Align(uint32_t multiple) {
    // Comes before the position is taken: a partly read byte is skipped and pending bits are
    // written, and the remainder is counted from there.
    ByteAlign();
    uint64_t pos = Pos(), rest = pos % multiple;
    if (rest == 0) return;
    uint64_t target = pos + multiple - rest, size = Size();
    if (target <= size) {
      SetPos(target);
      return;
    }
    // Past the end the gap is filled with zeros: at position 10 of a 12-byte file, a multiple of
    // 16 gives target 16 and writes bytes 12 to 15.
    SetPos(size);
    ToWriting();
    while (next < target) WriteRaw(0);
  }

  // Leaves k and b alone, so bits pending before the call end up behind these bytes. An empty
  // source returns before the direction can change.
  uint32_t PutNB(const Bytes &src) {
    if (src.empty()) return 0;
    ToWriting();
    for (uint8_t v : src) WriteRaw(v);
    return static_cast<uint32_t>(src.size());
  }
  uint32_t Put(const Bytes &src) {
    if (src.empty()) return 0;
    ToWriting();
    for (uint8_t v : src) PutByte(v);
    return static_cast<uint32_t>(src.size());
  }
  void PutBits(uint32_t value, uint32_t bits) {
    if (bits == 0) return;
    // Maps counts into 1 to 32: 32 stays 32, 33 becomes 1 and 40 becomes 8. Zero was handled
    // above.
    bits = (bits - 1) % 32 + 1;
    value &= Mask(bits);
    ToWriting();
    // Goes out low byte first, then the odd bits: 11 bits of 0x5A5 with nothing pending write 0xA5
    // and leave 5 pending in 3 bits.
    uint32_t whole = bits / 8;
    for (uint32_t i = 0; i < whole; ++i) PutByte(static_cast<uint8_t>(value >> (8 * i)));
    uint32_t rest = bits % 8;
    if (rest == 0) return;
    b |= (value >> (8 * whole)) << k;
    // Both k and rest are at most 7, so the sum is at most 14 and one byte written brings k below
    // 8 again.
    k += rest;
    if (k >= 8) {
      WriteRaw(static_cast<uint8_t>(b));
      b >>= 8;
      k -= 8;
    }
  }

  // Starts at next, so the rest of a partly read byte is passed over while its bit state is kept.
  Bytes GetNB(uint32_t bytes) {
    Bytes out;
    if (bytes == 0) return out;
    ToReading();
    while (out.size() < bytes && next < data.size()) out.push_back(data[next++]);
    return out;
  }
  Bytes Get(uint32_t bytes) {
    Bytes out;
    if (bytes == 0) return out;
    ToReading();
    while (out.size() < bytes) {
      auto v = GetByte();
      if (!v) break;
      out.push_back(*v);
    }
    return out;
  }
  // Whole bytes first, then the remaining bits, as a field is defined.
  uint32_t GetBits(uint32_t bits) {
    if (bits == 0) return 0;
    bits = (bits - 1) % 32 + 1;
    ToReading();
    uint32_t whole = bits / 8, rest = bits % 8;
    uint64_t value = 0;
    for (uint32_t i = 0; i < whole; ++i) {
      auto v = GetByte();
      if (!v) {
        // The file ended inside a whole byte. The 8 - k bits left over are delivered with zeros
        // above them, and clearing k moves the position to the end.
        if (k) value |= uint64_t{b >> k} << (8 * i);
        k = 0;
        return static_cast<uint32_t>(value);
      }
      value |= uint64_t{*v} << (8 * i);
    }
    if (rest == 0) return static_cast<uint32_t>(value);
    uint32_t shift = 8 * whole, need = rest;
    if (k) {
      uint32_t have = 8 - k;
      if (have >= rest) {
        value |= uint64_t{(b >> k) & Mask(rest)} << shift;
        // Reaching 8 wraps to 0, which marks the byte as used up: 3 bits taken plus 5 more give k
        // = 0, and Pos moves on by one.
        k = (k + rest) % 8;
        return static_cast<uint32_t>(value);
      }
      value |= uint64_t{b >> k} << shift;
      shift += have;
      need = rest - have;
    }
    if (next >= data.size()) {
      k = 0;
      return static_cast<uint32_t>(value);
    }
    // The low part of the field came from the old byte; the remaining need bits are the low bits
    // of this one.
    b = data[next++];
    value |= uint64_t{b & Mask(need)} << shift;
    k = need;
    return static_cast<uint32_t>(value);
  }
  // size counts the terminating zero, so at most size - 1 characters are read. The line feed is
  // consumed but not returned, and carriage returns before it are stripped as well.
  std::string GetLine(uint32_t size) {
    std::string out;
    if (size == 0) return out;
    while (out.size() + 1 < size && !AtEnd()) {
      // Reads through the bit state, so a line may start in mid-byte, and a partly read last byte
      // still yields one character.
      char c = static_cast<char>(GetBits(8));
      out.push_back(c);
      if (c == '\n') break;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  void Close() { Pad(); }

 private:
  void WriteRaw(uint8_t v) {
    // A write beyond the end fills the gap with zeros.
    if (next >= data.size()) data.resize(next + 1, 0);
    data[next++] = v;
  }
  void Pad() {
    // Writes the byte but leaves k and b set; callers that carry on clear them.
    if (writing && k) WriteRaw(static_cast<uint8_t>(b));
  }
  void PutByte(uint8_t v) {
    if (k == 0) return WriteRaw(v);
    // Completes the pending byte with the low bits of v and keeps the high ones. With k = 4, b = 3
    // and v = 0xAB it writes 0xB3 and keeps 0x0A; k does not change.
    WriteRaw(static_cast<uint8_t>(b | v << k));
    b = v >> (8 - k);
  }
  std::optional<uint8_t> GetByte() {
    // Leaves k and b as they are, so GetBits can still deliver the leftover bits.
    if (next >= data.size()) return std::nullopt;
    uint8_t v = data[next++];
    if (k == 0) return v;
    // With k = 4, b = 0x12 and v = 0x34 the result is 0x41: the high half of b below the low half
    // of v.
    uint8_t out = static_cast<uint8_t>(b >> k | v << (8 - k));
    b = v;
    return out;
  }
  void ToWriting() {
    if (writing) return;
    // Uses k, so it must precede the clearing. Writing starts on the partly read byte itself and
    // replaces it.
    next = Pos();
    k = b = 0;
    writing = true;
  }
  // The partly written byte goes out and is the first byte read back.
  void ToReading() {
    if (!writing) return;
    if (k) {
      WriteRaw(static_cast<uint8_t>(b));
      // Steps back so that the byte just padded is the next one read.
      --next;
    }
    k = b = 0;
    writing = false;
  }
};

struct ModelCase {
  int32_t buffer_size;
  uint32_t seed;
};

class KYRFileModelTest : public kyrtest::KYRFileTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(KYRFileModelTest, MixedCallsMatchTheModel) {
  const ModelCase param = GetParam();
  std::mt19937 rng(param.seed);
  auto uniform = [&rng](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  auto random_bytes = [&](uint32_t n) {
    Bytes v(n);
    // Line feeds are made frequent, about one byte in ten, so that KYRFileGetLine meets short
    // lines.
    for (auto &x : v) x = uniform(0, 9) == 0 ? '\n' : static_cast<uint8_t>(uniform(0, 255));
    return v;
  };
  // Mostly 0 to 12 bytes, but one time in 41 a block of 4000 to 9000, which can exceed even the
  // largest buffer tested.
  auto block_size = [&] { return uniform(0, 40) == 0 ? uniform(4000, 9000) : uniform(0, 12); };

  const std::string path = Path("model.bin");
  Bytes initial = random_bytes(uniform(0, 300));
  kyrtest::WriteWholeFile(path, initial);
  FileModel model(initial);
  KYRFile *f = KYRFileOpen(param.buffer_size, path.c_str(), KYRFILE_READWRITE);
  ASSERT_NE(f, nullptr);

  for (int step = 0; step < 1500; ++step) {
    const uint32_t op = uniform(0, 19);
    SCOPED_TRACE(::testing::Message() << "step " << step << " op " << op);
    switch (op) {
      case 0:
      case 1: {
        // Counts up to 40 reach the wrap past 32, and the value keeps its surplus high bits to
        // test the masking.
        uint32_t bits = uniform(0, 40), value = static_cast<uint32_t>(rng());
        KYRFilePutBits(f, value, bits);
        model.PutBits(value, bits);
        break;
      }
      case 2: {
        uint32_t value = static_cast<uint32_t>(rng());
        uint32_t width = 8u << uniform(0, 2);
        uint32_t answer = width == 8 ? KYRFilePut8(f, value) : width == 16 ? KYRFilePut16(f, value) : KYRFilePut32(f, value);
        EXPECT_EQ(answer, value);
        model.PutBits(value, width);
        break;
      }
      case 3:
      case 4: {
        Bytes src = random_bytes(block_size());
        bool aligned = op == 4;
        uint32_t taken = aligned ? KYRFilePut(f, src.data(), static_cast<uint32_t>(src.size()))
                                 : KYRFilePutNB(f, src.data(), static_cast<uint32_t>(src.size()));
        EXPECT_EQ(taken, aligned ? model.Put(src) : model.PutNB(src));
        break;
      }
      case 5:
      case 6: {
        uint32_t bits = uniform(0, 40);
        EXPECT_EQ(KYRFileGetBits(f, bits), model.GetBits(bits));
        break;
      }
      case 7: {
        uint32_t width = 8u << uniform(0, 2);
        uint32_t got = width == 8 ? KYRFileGet8(f) : width == 16 ? KYRFileGet16(f) : KYRFileGet32(f);
        EXPECT_EQ(got, model.GetBits(width));
        break;
      }
      case 8:
      case 9: {
        uint32_t n = block_size();
        // One guard byte follows the n requested, which also keeps the vector non-empty when n is
        // 0.
        Bytes dest(n + 1, 0xEE);
        bool aligned = op == 9;
        uint32_t got = aligned ? KYRFileGet(f, dest.data(), n) : KYRFileGetNB(f, dest.data(), n);
        Bytes expected = aligned ? model.Get(n) : model.GetNB(n);
        EXPECT_EQ(got, expected.size());
        // Leaves the switch before comparing contents of different lengths; the failure check
        // after it ends the loop.
        if (got != expected.size()) break;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), dest.begin()));
        EXPECT_EQ(dest[got], 0xEE) << "wrote past what it delivered";
        break;
      }
      case 10:
      case 11: {
        // One time in three the target is the current position, the case that must keep the bit
        // state. Otherwise it may lie up to 20 bytes past the end.
        uint64_t target = uniform(0, 2) == 0 ? model.Pos() : uniform(0, static_cast<uint32_t>(model.Size()) + 20);
        EXPECT_EQ(KYRFileSetPos(f, target), model.SetPos(target));
        break;
      }
      case 12: {
        static const uint32_t kMultiples[] = {1, 2, 3, 4, 7, 16, 17, 512};
        uint32_t multiple = kMultiples[uniform(0, 7)];
        KYRFileAlign(f, multiple);
        model.Align(multiple);
        break;
      }
      case 13:
        EXPECT_EQ(KYRFileByteAlign(f), 0);
        model.ByteAlign();
        break;
      case 14: {
        // The flag is random and the model ignores it, so both values must have the same visible
        // effect.
        KYRFileFlush(f, static_cast<int32_t>(uniform(0, 1)));
        model.ByteAlign();
        // Nothing is held back after a flush: the file holds what the model does.
        if (model.writing) {
          EXPECT_EQ(kyrtest::ReadWholeFile(path), model.data);
        }
        break;
      }
      case 15:
        EXPECT_EQ(KYRFileSize(f), model.Size());
        break;
      case 16:
        EXPECT_EQ(KYRFileAtEnd(f) != 0, model.AtEnd());
        break;
      case 17: {
        uint32_t size = uniform(0, 12);
        char out[16];
        std::memset(out, 'x', sizeof out);
        std::string expected = model.GetLine(size);
        // Compares pointers: the call must return the caller's own buffer, even for size 0.
        EXPECT_EQ(KYRFileGetLine(f, out, size), out);
        if (size > 0) {
          EXPECT_EQ(std::memcmp(out, expected.data(), expected.size()), 0);
          EXPECT_EQ(out[expected.size()], '\0');
        } else {
          EXPECT_EQ(out[0], 'x');
        }
        break;
      }
      default:
        break;  // positions are checked below on every step
    }
    EXPECT_EQ(KYRFileGetPos(f), model.Pos());
    EXPECT_EQ(KYRFileBitPos(f), model.k);
    // Once file and model differ, later steps would just report the same difference again.
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(KYRFileWriteError(f), 0);
  EXPECT_EQ(KYRFileClose(f), 1);
  // Pads the last pending bits as KYRFileClose does; otherwise the model could be one byte short.
  model.Close();
  EXPECT_EQ(kyrtest::ReadWholeFile(path), model.data);
}

std::vector<ModelCase> ModelCases() {
  std::vector<ModelCase> cases;
  for (int32_t size : {0, 1, 7, 4096, -4096})
    for (uint32_t seed = 1; seed <= 12; ++seed) cases.push_back({size, seed});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Buffers, KYRFileModelTest, ::testing::ValuesIn(ModelCases()),
                         [](const ::testing::TestParamInfo<ModelCase> &info) {
                           int32_t s = info.param.buffer_size;
                           // Test names may not contain a minus sign, so -4096 is spelled
                           // minus4096.
                           return (s < 0 ? "minus" + std::to_string(-s) : std::to_string(s)) + "_seed" +
                                  std::to_string(info.param.seed);
                         });

}  // namespace
