// KYRFile: worked examples, write failures, locking, names and times.
#include "kyrfile.h"
#include "tests/util/kyrfile_fixture.h"
#include "util/kyrfile_internal.h"

#include <atomic>
#include <dlfcn.h>
#include <fstream>
#include <csignal>
#include <cstring>
#include <functional>
#include <sstream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using kyrtest::Bytes;
using kyrtest::ReadWholeFile;
using kyrtest::WriteWholeFile;

// Stops at the first zero byte, so expected contents that contain zeros are written as byte lists
// or resized afterwards.
Bytes Text(const char *s) { return Bytes(s, s + std::strlen(s)); }

// Asks the system, not the KYRFile, so bytes still held in a buffer are not counted. A missing
// file gives -1.
int64_t SizeOnDisk(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// --- Worked examples ---

struct Example {
  const char *what;
  const char *initial;  // null: made with KYRFileCreate; else opened read-write
  int32_t buffer_size;
  // Makes the calls on the open file and returns what it saw as text, to be compared with
  // observed. The path lets it look at the disk before the close.
  std::function<std::string(KYRFile *, const std::string &)> run;
  std::string observed;
  Bytes file_after_close;
};

// Puts position and pending or used bits into one string, so an example can check both at several
// moments.
std::string Pos(KYRFile *f) {
  std::ostringstream s;
  s << "pos=" << KYRFileGetPos(f) << " bits=" << KYRFileBitPos(f);
  return s.str();
}

const Example kExamples[] = {
    {"5 in 3 bits then 31 in 5 bits make one byte", nullptr, 4096,
     [](KYRFile *f, const std::string &) {
       // The first field takes the low bits: 5 + (31 << 3) is 253, or 0xFD. The byte is full, so
       // nothing stays pending.
       KYRFilePutBits(f, 5, 3);
       KYRFilePutBits(f, 31, 5);
       return Pos(f);
     },
     "pos=1 bits=0", {0xFD}},
    {"3 bits are padded with zeros on close", nullptr, 4096,
     [](KYRFile *f, const std::string &) {
       // Pending bits do not move the position. The byte 0x05 comes into being at the close, with
       // five zero bits on top.
       KYRFilePutBits(f, 5, 3);
       return Pos(f);
     },
     "pos=0 bits=3", {0x05}},
    {"a byte after 4 pending bits goes through the bit byte", nullptr, 4096,
     [](KYRFile *f, const std::string &) {
       KYRFilePutBits(f, 0x3, 4);
       // The low half of 0xAB joins the pending 3 to give 0xB3. The high half stays pending and is
       // padded to 0x0A on close.
       KYRFilePut8(f, 0xAB);
       return Pos(f);
     },
     "pos=1 bits=4", {0xB3, 0x0A}},
    {"33 bits read 1 bit, 0 bits read nothing", "\xA5", 4096,
     [](KYRFile *f, const std::string &) {
       std::ostringstream s;
       // 33 wraps to a count of 1, and the lowest bit of 0xA5 is 1. The byte is then partly read,
       // so the position stays 0.
       s << KYRFileGetBits(f, 33) << " " << KYRFileGetBits(f, 0) << " " << Pos(f);
       return s.str();
     },
     "1 0 pos=0 bits=1", {0xA5}},
    {"3 bits leave the position at 0, 9 bits at 1", "\x12\x34\x56", 4096,
     [](KYRFile *f, const std::string &) {
       KYRFileGetBits(f, 3);
       std::string a = Pos(f);
       // 3 + 6 is 9 bits: byte 0 is used up and one bit of byte 1 is taken, hence position 1 with
       // 1 bit.
       KYRFileGetBits(f, 6);
       std::string b = Pos(f);
       return a + ", " + b;
     },
     "pos=0 bits=3, pos=1 bits=1", Text("\x12\x34\x56")},
    {"a move to the current position keeps pending bits, others pad them", nullptr, 4096,
     [](KYRFile *f, const std::string &) {
       KYRFilePutNB(f, "ab", 2);
       KYRFilePutBits(f, 1, 3);
       // Two bytes are written, so 2 is already the current position and the three pending bits
       // survive.
       KYRFileSetPos(f, 2);
       std::string a = Pos(f);
       // A real move: the pending bits are first written at offset 2 as 0x01, and then the
       // position changes.
       KYRFileSetPos(f, 0);
       std::string b = Pos(f);
       return a + ", " + b;
     },
     "pos=2 bits=3, pos=0 bits=0", {'a', 'b', 0x01}},
    {"aligning to 16 at 10 of 100 bytes moves to 16", "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789", 4096,
     [](KYRFile *f, const std::string &) {
       KYRFileSetPos(f, 10);
       // The next multiple, 16, lies inside the 100 bytes, so this is a plain move and the
       // contents stay as they were.
       KYRFileAlign(f, 16);
       return Pos(f) + " size=" + std::to_string(KYRFileSize(f));
     },
     "pos=16 bits=0 size=100", Text("0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789")},
    {"aligning to 16 at 100 of 100 bytes writes 12 zeros", "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789", 4096,
     [](KYRFile *f, const std::string &) {
       KYRFileSetPos(f, 100);
       // The next multiple of 16 after 100 is 112, beyond the end, so the file grows.
       KYRFileAlign(f, 16);
       return Pos(f) + " size=" + std::to_string(KYRFileSize(f));
     },
     "pos=112 bits=0 size=112", [] {
       Bytes b = Text("0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789");
       b.resize(112, 0);
       return b;
     }()},
    {"a line longer than the buffer gives its first size-1 characters", "0123456789\n", 4096,
     [](KYRFile *f, const std::string &) {
       char out[5];
       // Room for four characters and the terminating zero. The rest of the line is not skipped,
       // so the next read would continue at offset 4.
       std::string line = KYRFileGetLine(f, out, 5);
       return line + " " + Pos(f);
     },
     "0123 pos=4 bits=0", Text("0123456789\n")},
    {"carriage return and line feed are both stripped", "ab\r\ncd\n\n", 4096,
     [](KYRFile *f, const std::string &) {
       char out[32];
       std::ostringstream s;  // << runs left to right
       s << KYRFileGetLine(f, out, sizeof out) << "|" << KYRFileGetLine(f, out, sizeof out);
       // The third line is the empty one between the two final line feeds, and reading it reaches
       // the end. The fourth call then gives an empty string as well.
       s << "|" << KYRFileGetLine(f, out, sizeof out) << "|" << KYRFileAtEnd(f);
       s << "|" << KYRFileGetLine(f, out, sizeof out) << "|" << KYRFileAtEnd(f);
       return s.str();
     },
     "ab|cd||1||1", Text("ab\r\ncd\n\n")},
    {"a read after a write starts just behind the bytes written", "ABCDEFGH", 4096,
     [](KYRFile *f, const std::string &) {
       // Replaces A and B, so the next byte read is C, although the file was in the writing
       // direction until then.
       KYRFilePutNB(f, "xy", 2);
       std::string s(1, static_cast<char>(KYRFileGet8(f)));
       KYRFileSetPos(f, 0);
       // Zero-filled with one byte to spare, so the two bytes read form a terminated string.
       char back[3] = {};
       KYRFileGetNB(f, back, 2);
       return s + " " + back;
     },
     "C xy", Text("xyCDEFGH")},
    {"a buffer of 0 writes every transfer straight to the system", nullptr, 0,
     [](KYRFile *f, const std::string &path) {
       KYRFilePutNB(f, "abc", 3);
       return "on disk " + std::to_string(SizeOnDisk(path));
     },
     "on disk 3", Text("abc")},
    {"a buffer of 4096 gathers small writes", nullptr, 4096,
     [](KYRFile *f, const std::string &path) {
       // Three bytes fit in the buffer, so the disk still shows 0; the close brings them out.
       KYRFilePutNB(f, "abc", 3);
       return "on disk " + std::to_string(SizeOnDisk(path));
     },
     "on disk 0", Text("abc")},
    {"a buffer of -4096 works like 4096", nullptr, -4096,
     [](KYRFile *f, const std::string &path) {
       KYRFilePutNB(f, "abc", 3);
       return "on disk " + std::to_string(SizeOnDisk(path));
     },
     "on disk 0", Text("abc")},
};

class KYRFileExampleTest : public kyrtest::KYRFileTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(KYRFileExampleTest, BehavesAsDescribed) {
  const Example &ex = kExamples[GetParam()];
  SCOPED_TRACE(ex.what);
  std::string path = Path("example.bin");
  KYRFile *f;
  if (ex.initial) {
    WriteWholeFile(path, Text(ex.initial));
    f = KYRFileOpen(ex.buffer_size, path.c_str(), KYRFILE_READWRITE);
  } else {
    f = KYRFileCreate(ex.buffer_size, path.c_str());
  }
  ASSERT_NE(f, nullptr);
  // Has to run before the close, which ends the use of f and may add a padded byte that
  // file_after_close accounts for.
  EXPECT_EQ(ex.run(f, path), ex.observed);
  EXPECT_EQ(KYRFileClose(f), 1);
  EXPECT_EQ(ReadWholeFile(path), ex.file_after_close);
}

INSTANTIATE_TEST_SUITE_P(Table, KYRFileExampleTest, ::testing::Range<size_t>(0, std::size(kExamples)));

using KYRFileBasics = kyrtest::KYRFileTest;

TEST_F(KYRFileBasics, AClosedOrMissingRecordAnswersNothing) {
  char out[8] = "x";
  EXPECT_EQ(KYRFileClose(nullptr), 0);
  EXPECT_EQ(KYRFileWriteError(nullptr), 0);
  EXPECT_EQ(KYRFileSize(nullptr), 0u);
  EXPECT_EQ(KYRFileSetPos(nullptr, 5), 0u);
  // A null file counts as being at its end, so a loop that reads until the end stops. The other
  // answers here are 0 or null.
  EXPECT_EQ(KYRFileAtEnd(nullptr), 1);
  EXPECT_EQ(KYRFileGetBits(nullptr, 8), 0u);
  EXPECT_EQ(KYRFileGet32(nullptr), 0u);
  EXPECT_EQ(KYRFilePut32(nullptr, 7), 0u);
  EXPECT_EQ(KYRFilePutNB(nullptr, "a", 1), 0u);
  EXPECT_EQ(KYRFileGetName(nullptr, out), nullptr);
  EXPECT_EQ(KYRFileGetLine(nullptr, out, sizeof out), nullptr);
  EXPECT_EQ(KYRFileGetTime(nullptr), 0u);
  // These four return nothing that could be compared; the test is that they come back at all with
  // a null file.
  KYRFilePutBits(nullptr, 1, 1);
  KYRFileAlign(nullptr, 4);
  KYRFileFlush(nullptr, 1);
  KYRFileSetTime(nullptr, 1);
}

TEST_F(KYRFileBasics, OpenRefusesBadArgumentsAndFolders) {
  std::string path = Path("a.bin");
  WriteWholeFile(path, Text("abc"));
  EXPECT_EQ(KYRFileOpen(0, nullptr, KYRFILE_READ), nullptr);
  EXPECT_EQ(KYRFileOpen(0, path.c_str(), 249), nullptr);
  EXPECT_EQ(KYRFileOpen(0, path.c_str(), 252), nullptr);
  EXPECT_EQ(KYRFileOpen(0, Path("missing").c_str(), KYRFILE_READ), nullptr);
  // A folder is refused for reading and, in the next line, for creating.
  EXPECT_EQ(KYRFileOpen(0, dir_.c_str(), KYRFILE_READ), nullptr);
  EXPECT_EQ(KYRFileCreate(0, dir_.c_str()), nullptr);
  EXPECT_EQ(KYRFileCreate(0, nullptr), nullptr);
}

TEST_F(KYRFileBasics, NamesLongerThan127CharactersAreRefused) {
  for (size_t length : {size_t{127}, size_t{128}}) {
    // Pads the file name so that the whole path, folder and slash included, has the wanted length:
    // 127 still fits and 128 does not.
    std::string path = dir_ + "/" + std::string(length - dir_.size() - 1, 'n');
    ASSERT_EQ(path.size(), length);
    WriteWholeFile(path, Text("abc"));
    const bool fits = length <= KYRFILE_MAX_NAME;
    using Opener = std::function<KYRFile *()>;
    for (const Opener &open : {Opener([&] { return KYRFileOpen(16, path.c_str(), KYRFILE_READ); }),
                               Opener([&] { return KYRFileOpen(16, path.c_str(), KYRFILE_READWRITE); }),
                               Opener([&] { return KYRFileCreateWithRead(16, path.c_str()); }),
                               Opener([&] { return KYRFileCreate(16, path.c_str()); })}) {
      KYRFile *f = open();
      EXPECT_EQ(f != nullptr, fits) << length;
      if (!f) continue;
      // Room for the longest accepted name and its terminating zero.
      char out[KYRFILE_MAX_NAME + 1];
      EXPECT_STREQ(KYRFileGetName(f, out), path.c_str());
      EXPECT_STREQ(out, path.c_str());
      // Must close before the next opener runs, since a file still open for writing would make
      // that one fail for a reason other than its name.
      KYRFileClose(f);
    }
    if (!fits) {
      EXPECT_EQ(ReadWholeFile(path), Text("abc")) << "a refused create must not truncate";
    }
  }
}

TEST_F(KYRFileBasics, IsInBufferOnlyWhileReadingBufferedBytes) {
  std::string path = Path("a.bin");
  WriteWholeFile(path, Bytes(100, 7));
  KYRFile *f = KYRFileOpen(4096, path.c_str(), KYRFILE_READWRITE);
  ASSERT_NE(f, nullptr);
  // Nothing has been read yet, so the buffer holds no bytes.
  EXPECT_EQ(KYRFileIsInBuffer(f, 0), 0);
  // Reading one byte fills the buffer with the whole 100-byte file, so offsets 0 to 99 are present
  // and 100 is not.
  KYRFileGet8(f);
  EXPECT_EQ(KYRFileIsInBuffer(f, 0), 1);
  EXPECT_EQ(KYRFileIsInBuffer(f, 99), 1);
  EXPECT_EQ(KYRFileIsInBuffer(f, 100), 0);
  // Turning to writing ends the buffer's use for reading, so even offset 0 no longer counts.
  KYRFilePut8(f, 1);
  EXPECT_EQ(KYRFileIsInBuffer(f, 0), 0);
  EXPECT_EQ(KYRFileClose(f), 1);
}

TEST_F(KYRFileBasics, GetLineWithoutRoomWritesNothing) {
  std::string path = Path("a.bin");
  WriteWholeFile(path, Text("abc\n"));
  KYRFile *f = KYRFileOpen(16, path.c_str(), KYRFILE_READ);
  ASSERT_NE(f, nullptr);
  char out[2] = {'x', 'x'};
  KYRFileGetLine(f, out, 0);
  EXPECT_EQ(out[0], 'x');
  // Size 1 has room for the terminating zero and nothing else, so no character is consumed and the
  // position stays 0.
  KYRFileGetLine(f, out, 1);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(KYRFileGetPos(f), 0u);
  KYRFileClose(f);
}

// --- Bits and the end of the file ---

std::atomic<int> g_poison_allocs{0};
// Fills each block with ones before handing it out, so reading memory that was not set gives ones
// where the tests expect zeros.
void *PoisonAlloc(uint32_t bytes) {
  ++g_poison_allocs;
  void *p = std::malloc(bytes);
  if (p) std::memset(p, 0xFF, bytes);
  return p;
}
void PoisonFree(void *p) { std::free(p); }

class KYRFileEndTest : public kyrtest::KYRFileTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    kyrtest::KYRFileTest::SetUp();
    KYRSetMemory(PoisonAlloc, PoisonFree);  // a stale byte would show up as ones
  }
  void TearDown() override {
    // Null pointers bring back the default memory functions, so later tests run without the
    // poison.
    KYRSetMemory(nullptr, nullptr);
    kyrtest::KYRFileTest::TearDown();
  }
};

TEST_P(KYRFileEndTest, BitsBeyondTheEndReadAsZero) {
  std::string path = Path("one.bin");
  WriteWholeFile(path, {0x81});
  KYRFile *f = KYRFileOpen(GetParam(), path.c_str(), KYRFILE_READ);
  ASSERT_NE(f, nullptr);
  // The low half of 0x81 is 1, which leaves the high half, 8, as the last real bits of the file.
  EXPECT_EQ(KYRFileGetBits(f, 4), 0x1u);
  EXPECT_EQ(KYRFileAtEnd(f), 0) << "a partly read last byte is not the end";
  // Asks for 12 bits when 4 remain: those give 8, and the eight beyond the end read as zeros.
  EXPECT_EQ(KYRFileGetBits(f, 12), 0x8u);
  EXPECT_EQ(KYRFileGetPos(f), 1u);
  EXPECT_EQ(KYRFileBitPos(f), 0u);
  EXPECT_EQ(KYRFileAtEnd(f), 1);
  EXPECT_EQ(KYRFileGet32(f), 0u);
  EXPECT_EQ(KYRFileGet8(f), 0u);
  EXPECT_EQ(KYRFileGetBits(f, 5), 0u);
  KYRFileSetPos(f, 0);
  // The one byte is the low half of the value, and the missing high byte reads as zero.
  EXPECT_EQ(KYRFileGet16(f), 0x81u);
  KYRFileSetPos(f, 0);
  // Leaves 7 bits, too few for a whole byte. GetBits would pad them with zeros, but Get delivers
  // complete bytes or nothing.
  EXPECT_EQ(KYRFileGetBits(f, 1), 1u);
  uint8_t block[4] = {0, 0, 0, 0};
  EXPECT_EQ(KYRFileGet(f, block, 4), 0u) << "no whole byte remains";
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(KYRFileClose(f), 1);
}

INSTANTIATE_TEST_SUITE_P(Buffers, KYRFileEndTest, ::testing::Values(0, 1, 7, 4096));

TEST_F(KYRFileBasics, PutBitsTakesOnlyTheLowBitsOfItsValue) {
  std::string path = Path("bits.bin");
  KYRFile *f = KYRFileCreate(4096, path.c_str());
  ASSERT_NE(f, nullptr);
  // Three ones go into the low bits. The next call adds five bits whose masked value is 0, so the
  // byte is 0x07; without masking it would have stray high bits.
  KYRFilePutBits(f, 0xFFFFFFFF, 3);
  KYRFilePutBits(f, 0xFFFFFF00, 5);
  // Just the low 8 bits, 0xFE, are kept.
  KYRFilePutBits(f, 0x1FE, 8);
  KYRFilePutBits(f, 0xFFFFFFFE, 33);  // 1 bit
  // The low byte is 1. It follows one pending zero bit, so it is written as 0x02, and its last
  // bit, a zero, is padded to a final 0x00.
  KYRFilePut8(f, 0x301);
  EXPECT_EQ(KYRFileClose(f), 1);
  EXPECT_EQ(ReadWholeFile(path), (Bytes{0x07, 0xFE, 0x02, 0x00}));
}

TEST_F(KYRFileBasics, AFailedBufferDegradesToUnbufferedTransfers) {
  // Small blocks (the record) come from the heap, the buffer is refused.
  KYRSetMemory([](uint32_t bytes) { return bytes > 1024 ? KYR_ALLOC_FAIL : nullptr; }, nullptr);
  std::string path = Path("a.bin");
  KYRFile *f = KYRFileCreate(4096, path.c_str());
  KYRFilePutNB(f, "abc", 3);  // the buffer is asked for here
  // Reset only after the first write, because the buffer is requested then and not when the file
  // is created.
  KYRSetMemory(nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  // A 4096-byte buffer would still be holding these bytes; seeing them on disk shows that the
  // transfer went out directly.
  EXPECT_EQ(SizeOnDisk(path), 3);
  KYRFilePutBits(f, 0x5, 3);
  // Turning to reading writes the pending bits as 0x05 and reads that byte back, which must also
  // work without a buffer.
  EXPECT_EQ(KYRFileGet8(f), 0x05u);
  EXPECT_EQ(KYRFileClose(f), 1);
  EXPECT_EQ(ReadWholeFile(path), Text("abc\x05"));
}

// --- Write failures ---

using KYRFileFailures = kyrtest::KYRFileTest;

TEST_F(KYRFileFailures, WritesToAFullDeviceAreReported) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  for (int32_t buffer : {0, 4096}) {
    // On Linux this device refuses each write as if the disk were full.
    KYRFile *f = KYRFileCreate(buffer, "/dev/full");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(KYRFileWriteError(f), 0);
    uint32_t taken = KYRFilePutNB(f, "0123456789", 10);
    // With a buffer the 10 bytes are accepted first, and the failure appears at the flush. Without
    // one the system has already refused them.
    EXPECT_EQ(taken, buffer ? 10u : 0u) << "a direct write answers what the system took";
    KYRFileFlush(f, 0);
    EXPECT_EQ(KYRFileWriteError(f), 1);
    // The close reports the earlier failure as 0, so a caller that checks just the close still
    // learns of it.
    EXPECT_EQ(KYRFileClose(f), 0);
  }
}

TEST_F(KYRFileFailures, WritesThroughAReadOnlyOpenAreReported) {
  std::string path = Path("ro.bin");
  WriteWholeFile(path, Text("abcd"));
  KYRFile *f = KYRFileOpen(16, path.c_str(), KYRFILE_READ);
  ASSERT_NE(f, nullptr);
  // The four bytes may wait in the 16-byte buffer, so the refusal need not show before the close.
  KYRFilePut32(f, 0x11223344);
  EXPECT_EQ(KYRFileClose(f), 0);
  EXPECT_EQ(ReadWholeFile(path), Text("abcd"));
}

TEST_F(KYRFileFailures, AShortWriteIsReportedAndTheFileKeepsWhatWasWritten) {
  std::string path = Path("short.bin");
  // The limit applies to a whole process, so it is set in a child to leave the other tests
  // unaffected.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The file-size limit makes the system stop a write part-way.
    signal(SIGXFSZ, SIG_IGN);
    // Twelve blocks of 1000 bytes are offered against a limit of 5000, so writing has to fail on
    // the way.
    struct rlimit limit = {5000, 5000};
    setrlimit(RLIMIT_FSIZE, &limit);
    KYRFile *f = KYRFileCreate(4096, path.c_str());
    if (!f) _exit(2);
    Bytes block(1000, 0x5A);
    for (int i = 0; i < 12; ++i) KYRFilePutNB(f, block.data(), 1000);
    int flagged = KYRFileWriteError(f);
    int closed = KYRFileClose(f);
    // _exit skips the test framework's clean-up in the child, which shares the scratch folder with
    // the parent. Status 0 needs both the raised flag and the failed close.
    _exit(flagged == 1 && closed == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The part the system accepted is kept up to the very limit.
  EXPECT_EQ(SizeOnDisk(path), 5000);
}

TEST_F(KYRFileFailures, ARefusedMoveWritesNothingUntilAGoodMove) {
  std::string path = Path("seek.bin");
  KYRFile *f = KYRFileCreate(4096, path.c_str());
  ASSERT_NE(f, nullptr);
  KYRFilePutNB(f, "abcd", 4);
  // The top bit makes this offset negative as a signed 64-bit value, so the system refuses it. The
  // call still answers the old position, 4.
  EXPECT_EQ(KYRFileSetPos(f, uint64_t{1} << 63), 4u);
  EXPECT_EQ(KYRFileWriteError(f), 1);
  // The all-ones value stands for no known position, and it stays until a move succeeds.
  EXPECT_EQ(KYRFileGetPos(f), ~uint64_t{0});
  KYRFilePut8(f, 'X');  // must not land at the old position 4
  EXPECT_EQ(KYRFileGet8(f), 0u) << "nor may a read find a position again";
  // A valid move makes the file usable again, so Z replaces c at offset 2.
  KYRFileSetPos(f, 2);
  KYRFilePut8(f, 'Z');
  // The error flag outlasts the recovery: the close answers 0 although Z was written correctly.
  EXPECT_EQ(KYRFileClose(f), 0);
  EXPECT_EQ(ReadWholeFile(path), Text("abZd"));

  f = KYRFileOpen(4096, path.c_str(), KYRFILE_READ);
  ASSERT_NE(f, nullptr);
  // The same for a reader: both reads give nothing until the move to offset 1.
  KYRFileSetPos(f, uint64_t{1} << 63);
  char block[4];
  EXPECT_EQ(KYRFileGetNB(f, block, 4), 0u);
  EXPECT_EQ(KYRFileGet8(f), 0u);
  KYRFileSetPos(f, 1);
  EXPECT_EQ(KYRFileGet8(f), uint32_t{'b'});
  KYRFileClose(f);
}

// --- Sharing ---

enum class Opener { kCreate, kCreateWithRead, kRead, kReadWrite };

KYRFile *OpenAs(Opener how, const std::string &path) {
  switch (how) {
    case Opener::kCreate: return KYRFileCreate(64, path.c_str());
    case Opener::kCreateWithRead: return KYRFileCreateWithRead(64, path.c_str());
    case Opener::kRead: return KYRFileOpen(64, path.c_str(), KYRFILE_READ);
    case Opener::kReadWrite: return KYRFileOpen(64, path.c_str(), KYRFILE_READWRITE);
  }
  // Reached just for a value outside the enum, since the switch returns for each enumerator.
  return nullptr;
}

struct SharingCase {
  // The holder opens first and keeps the file open while the second tries.
  Opener holder, second;
  bool allowed;
};

// One writer at a time; a no-sharing create shares with nobody; readers share
// with readers and with writers that share reading.
const SharingCase kSharing[] = {
    {Opener::kCreate, Opener::kCreate, false},
    {Opener::kCreate, Opener::kCreateWithRead, false},
    {Opener::kCreate, Opener::kRead, false},
    {Opener::kCreate, Opener::kReadWrite, false},
    {Opener::kCreateWithRead, Opener::kCreate, false},
    {Opener::kCreateWithRead, Opener::kCreateWithRead, false},
    {Opener::kCreateWithRead, Opener::kRead, true},
    {Opener::kCreateWithRead, Opener::kReadWrite, false},
    {Opener::kRead, Opener::kCreate, false},
    {Opener::kRead, Opener::kCreateWithRead, true},
    {Opener::kRead, Opener::kRead, true},
    {Opener::kRead, Opener::kReadWrite, true},
    {Opener::kReadWrite, Opener::kCreate, false},
    {Opener::kReadWrite, Opener::kCreateWithRead, false},
    {Opener::kReadWrite, Opener::kRead, true},
    {Opener::kReadWrite, Opener::kReadWrite, false},
};

class KYRFileSharingTest : public kyrtest::KYRFileTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(KYRFileSharingTest, ASecondOpenerIsRefusedOrAdmitted) {
  const SharingCase c = kSharing[GetParam()];
  std::string path = Path("shared.bin");
  WriteWholeFile(path, Text("old contents"));
  KYRFile *holder = OpenAs(c.holder, path);
  ASSERT_NE(holder, nullptr);
  if (c.holder == Opener::kCreate || c.holder == Opener::kCreateWithRead) {
    KYRFilePutNB(holder, "first writer", 12);
    // Brings the text out of the holder's buffer, so that the snapshot below can see it.
    KYRFileFlush(holder, 0);
  }
  // Taken after the holder's own truncation and writing, so a later difference must come from the
  // second opener.
  const Bytes before = ReadWholeFile(path);

  // Within this process: a second open of the same file.
  KYRFile *second = OpenAs(c.second, path);
  EXPECT_EQ(second != nullptr, c.allowed) << "same process";
  // Closed before the fork, so that in the second half the holder is again the sole competitor.
  if (second) KYRFileClose(second);
  // Contents are compared for refused openers only, because an admitted create does truncate the
  // file.
  if (!c.allowed) {
    EXPECT_EQ(ReadWholeFile(path), before) << "a refused create must not truncate";
  }

  // From another process.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    KYRFile *g = OpenAs(c.second, path);
    // The exit status carries the answer: 1 if the open was admitted, 0 if refused. _exit also
    // keeps the child from running the fixture's clean-up.
    _exit(g ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status) == 1, c.allowed) << "other process";
  if (!c.allowed) {
    EXPECT_EQ(ReadWholeFile(path), before);
  }

  EXPECT_EQ(KYRFileClose(holder), 1);
  // A no-sharing create is the strictest opener, so it succeeds only if the holder's claim is
  // really gone.
  KYRFile *after = KYRFileCreate(64, path.c_str());
  EXPECT_NE(after, nullptr) << "closing releases the file";
  if (after) KYRFileClose(after);
}

INSTANTIATE_TEST_SUITE_P(Table, KYRFileSharingTest, ::testing::Range<size_t>(0, std::size(kSharing)));

TEST_F(KYRFileBasics, AReaderFollowsAFileBeingCreatedWithRead) {
  std::string path = Path("growing.bin");
  KYRFile *w = KYRFileCreateWithRead(4096, path.c_str());
  ASSERT_NE(w, nullptr);
  KYRFilePut32(w, 0x04030201);
  // Without the flush the four bytes would still sit in the writer's 4096-byte buffer and the
  // reader would find an empty file.
  KYRFileFlush(w, 0);
  KYRFile *r = KYRFileOpen(4096, path.c_str(), KYRFILE_READ);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(KYRFileGet32(r), 0x04030201u);
  EXPECT_EQ(KYRFileAtEnd(r), 1);
  KYRFileClose(r);
  EXPECT_EQ(KYRFileClose(w), 1);
}

// --- Names ---

using Renamer = int32_t (*)(const char *, const char *);

class KYRFileRenameTest : public kyrtest::KYRFileTest, public ::testing::WithParamInterface<Renamer> {};

TEST_P(KYRFileRenameTest, RenamesWithoutReplacing) {
  Renamer rename_file = GetParam();
  std::string a = Path("a"), b = Path("b"), c = Path("c");
  WriteWholeFile(a, Text("A"));
  EXPECT_EQ(rename_file(b.c_str(), a.c_str()), 0);
  EXPECT_EQ(SizeOnDisk(a), -1);
  EXPECT_EQ(ReadWholeFile(b), Text("A"));

  WriteWholeFile(c, Text("C"));
  // The answers are 0 for done, 1 for a missing old name and 2 for an existing target, and a
  // refusal must leave both files as they were.
  EXPECT_EQ(rename_file(c.c_str(), b.c_str()), 2) << "the target exists";
  EXPECT_EQ(ReadWholeFile(b), Text("A"));
  EXPECT_EQ(ReadWholeFile(c), Text("C"));

  // The name a is free again since the first rename, so the missing source is the one reason to
  // fail.
  EXPECT_EQ(rename_file(Path("d").c_str(), a.c_str()), 1) << "no such old name";
}

INSTANTIATE_TEST_SUITE_P(Ways, KYRFileRenameTest, ::testing::Values(&KYRFileRename, &kyr::RenameByLink),
                         [](const ::testing::TestParamInfo<Renamer> &info) {
                           return std::string(info.param == &KYRFileRename ? "NoReplace" : "ByLink");
                         });

TEST_F(KYRFileBasics, EraseAnswersWhatHappened) {
  std::string a = Path("a");
  WriteWholeFile(a, Text("A"));
  EXPECT_EQ(KYRFileErase(a.c_str()), 0);
  // The file went with the first call, so now there is no such name; a folder gives 2 instead.
  EXPECT_EQ(KYRFileErase(a.c_str()), 1);
  EXPECT_EQ(KYRFileErase(dir_.c_str()), 2);
}

// --- Times ---

TEST(KYRFileStamps, ConvertFromAndToPosixTimes) {
  constexpr uint64_t k1970Ticks = 116444736000000000ull;  // 1970-01-01 in 100-ns ticks since 1601
  // A stamp is the high 32 bits of the tick count, so one unit is 2^32 ticks of 100 ns, about 429
  // seconds.
  EXPECT_EQ(kyr::StampFromPosixTime({0, 0}), static_cast<uint32_t>(k1970Ticks >> 32));
  // One second before 1601 would make the tick count negative; it is clamped to 0 rather than
  // wrapped.
  EXPECT_EQ(kyr::StampFromPosixTime({-11644473600 - 1, 0}), 0u) << "before 1601";
  // 27111902 and 27111903 lie on either side of 1970, so the first needs negative seconds with a
  // nanosecond part that is still not negative. The ends of the 32-bit range are covered too.
  for (uint32_t stamp : {0u, 1u, 27111902u, 27111903u, 31000000u, 0xFFFFFFFFu}) {
    timespec t = kyr::PosixTimeFromStamp(stamp);
    EXPECT_GE(t.tv_nsec, 0);
    EXPECT_LT(t.tv_nsec, 1000000000);
    // The largest stamp shifted by 32 exceeds a signed 64-bit integer, hence the 128-bit
    // arithmetic.
    __int128 ticks = (static_cast<__int128>(t.tv_sec) + 11644473600) * 10000000 + t.tv_nsec / 100;
    EXPECT_TRUE(ticks == (static_cast<__int128>(stamp) << 32)) << stamp;
    // The way back must give the same stamp, so a converted time may not round below the start of
    // its unit.
    EXPECT_EQ(kyr::StampFromPosixTime(t), stamp);
  }
}

TEST_F(KYRFileBasics, SetTimeWritesPendingDataThenStampsTheFile) {
  std::string path = Path("t.bin");
  KYRFile *f = KYRFileCreate(4096, path.c_str());
  ASSERT_NE(f, nullptr);
  KYRFilePutNB(f, "abc", 3);
  KYRFilePutBits(f, 1, 2);
  const uint32_t stamp = 31000000;  // about 2022
  KYRFileSetTime(f, stamp);
  // Three bytes and the two pending bits padded to a fourth. They must be out before the time is
  // set, because a later write would change the modification time again.
  EXPECT_EQ(SizeOnDisk(path), 4);
  EXPECT_EQ(KYRFileGetTime(f), stamp);
  EXPECT_EQ(KYRFileClose(f), 1);
  struct stat st;
  // Read after the close, to catch a close that writes again and so replaces the stamp.
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  timespec expected = kyr::PosixTimeFromStamp(stamp);
  EXPECT_EQ(st.st_mtim.tv_sec, expected.tv_sec) << "closing wrote nothing more";
  EXPECT_EQ(st.st_mtim.tv_nsec, expected.tv_nsec);
  EXPECT_EQ(st.st_atim.tv_sec, expected.tv_sec);
  EXPECT_EQ(ReadWholeFile(path), Text("abc\x01"));
}


// --- Exports ---

TEST(KYRFileExports, UtilExportsTheFamilyAndVexomakeKeepsItsCopyHidden) {
  // RTLD_LOCAL keeps each library's names out of the global scope, so the lookups below answer for
  // the handle given and what it depends on.
  void *util = dlopen(KYR_UTIL_LIB, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  void *make = dlopen(KYR_MAKE_LIB, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(util, nullptr) << dlerror();
  ASSERT_NE(make, nullptr) << dlerror();
  // Finds the source root by cutting this file's path at the last /tests/, so the path the
  // compiler was given has to contain that folder.
  std::string list = std::string(__FILE__).substr(0, std::string(__FILE__).rfind("/tests/")) +
                     "/include/exports/kyrutil/file.list";
  std::ifstream in(list);
  ASSERT_TRUE(in) << list;
  int names = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    ++names;
    // Each listed name must be found through the first library and must not be found through the
    // second.
    EXPECT_NE(dlsym(util, line.c_str()), nullptr) << line;
    EXPECT_EQ(dlsym(make, line.c_str()), nullptr) << line;
  }
  // Guards against an empty or shortened list, which would pass the loop unnoticed. The count has
  // to change together with the list.
  EXPECT_EQ(names, 32);
}

}  // namespace
