// Our own Video for Windows file interface: AVI 1.0 files read and written
// under the names and record layouts the media layer calls. Internal to
// kyrutil (nothing here is exported). Handles are reference counted as the
// originals are: a stream holds its file, a frame reader its stream.
//
// Damaged input may throw from the reading calls (std::exception); the
// callers' crash guards are the boundary. Refusals that a caller can act on
// come back as the error codes below.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace kyr::avi {

using HRESULT = int32_t;

constexpr HRESULT AVIERR_OK = 0;
constexpr HRESULT AVIERR_UNSUPPORTED = -1;
constexpr HRESULT AVIERR_BADFORMAT = -2;
constexpr HRESULT AVIERR_MEMORY = -3;
constexpr HRESULT AVIERR_BADPARAM = -4;
constexpr HRESULT AVIERR_NODATA = -5;
constexpr HRESULT AVIERR_BUFFERTOOSMALL = -6;
constexpr HRESULT AVIERR_FILEREAD = -7;
constexpr HRESULT AVIERR_FILEWRITE = -8;
constexpr HRESULT AVIERR_FILEOPEN = -9;
constexpr HRESULT AVIERR_READONLY = -10;
constexpr HRESULT AVIERR_NOCOMPRESSOR = -11;
constexpr HRESULT AVIERR_FILETOOBIG = -12;  // the write would take the file past 2 GB

constexpr uint32_t mmioFOURCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t streamtypeVIDEO = mmioFOURCC('v', 'i', 'd', 's');
constexpr uint32_t streamtypeAUDIO = mmioFOURCC('a', 'u', 'd', 's');

// AVIFileOpenA modes.
constexpr uint32_t OF_READ = 0x0000;
constexpr uint32_t OF_WRITE = 0x0001;
constexpr uint32_t OF_CREATE = 0x1000;

// AVIStreamWrite flags.
constexpr uint32_t AVIIF_KEYFRAME = 0x10;

// Bitmap compressions.
constexpr uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3;

constexpr uint16_t WAVE_FORMAT_PCM = 1;

struct RECT {
  int32_t left, top, right, bottom;
};

struct AVISTREAMINFOA {
  uint32_t fccType;
  uint32_t fccHandler;
  uint32_t dwFlags;
  uint32_t dwCaps;
  uint16_t wPriority;
  uint16_t wLanguage;
  uint32_t dwScale;
  uint32_t dwRate;
  uint32_t dwStart;
  uint32_t dwLength;
  uint32_t dwInitialFrames;
  uint32_t dwSuggestedBufferSize;
  uint32_t dwQuality;
  uint32_t dwSampleSize;
  RECT rcFrame;
  uint32_t dwEditCount;
  uint32_t dwFormatChangeCount;
  char szName[64];
};
static_assert(sizeof(AVISTREAMINFOA) == 140);

struct AVIFILEINFOA {
  uint32_t dwMaxBytesPerSec;
  uint32_t dwFlags;
  uint32_t dwCaps;
  uint32_t dwStreams;
  uint32_t dwSuggestedBufferSize;
  uint32_t dwWidth;
  uint32_t dwHeight;
  uint32_t dwScale;
  uint32_t dwRate;
  uint32_t dwLength;
  uint32_t dwEditCount;
  char szFileType[64];
};
static_assert(sizeof(AVIFILEINFOA) == 108);

struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;  // negative: rows top-down
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};

#pragma pack(push, 2)
struct WAVEFORMAT {  // the 16-byte PCM form
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
};
struct WAVEFORMATEX {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMAT) == 16 && sizeof(WAVEFORMATEX) == 18);

struct AVICOMPRESSOPTIONS {
  uint32_t fccType;
  uint32_t fccHandler;  // the coding: kCodingFullFrames, kCodingRunLength, kCodingMotionJpeg
  uint32_t dwKeyFrameEvery;
  uint32_t dwQuality;  // 0..10000
  uint32_t dwBytesPerSecond;
  uint32_t dwFlags;
  void *lpFormat;
  uint32_t cbFormat;
  void *lpParms;
  uint32_t cbParms;
  uint32_t dwInterleaveEvery;
};

// The codings the writer offers.
constexpr uint32_t kCodingFullFrames = mmioFOURCC('D', 'I', 'B', ' ');
constexpr uint32_t kCodingRunLength = mmioFOURCC('M', 'R', 'L', 'E');
constexpr uint32_t kCodingMotionJpeg = mmioFOURCC('M', 'J', 'P', 'G');

class AviFile;
class AviStream;
class FrameReader;
using PAVIFILE = AviFile *;
using PAVISTREAM = AviStream *;
using PGETFRAME = FrameReader *;

void AVIFileInit();
HRESULT AVIFileOpenA(PAVIFILE *file, const char *name, uint32_t mode, void *handler);
HRESULT AVIFileInfoA(PAVIFILE file, AVIFILEINFOA *info, int32_t size);
HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM *stream, uint32_t type, int32_t number);
HRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM *stream, const AVISTREAMINFOA *info);
// Answers the references left. The last release of a written file writes
// its headers and index; when that fails it answers kReleaseWriteFailed.
uint32_t AVIFileRelease(PAVIFILE file);
constexpr uint32_t kReleaseWriteFailed = 0xFFFFFFFF;

HRESULT AVIStreamOpenFromFileA(PAVISTREAM *stream, const char *name, uint32_t type, int32_t number, uint32_t mode,
                               void *handler);
HRESULT AVIStreamInfoA(PAVISTREAM stream, AVISTREAMINFOA *info, int32_t size);
// *size in: the buffer's bytes; out: the whole format's size.
HRESULT AVIStreamReadFormat(PAVISTREAM stream, int32_t position, void *format, int32_t *size);
// A null buffer reports the bytes (and samples) the read would give.
HRESULT AVIStreamRead(PAVISTREAM stream, int32_t start, int32_t samples, void *buffer, int32_t buffer_size,
                      int32_t *bytes, int32_t *samples_read);
// wanted: null or a header the output must match (only what we give anyway
// is accepted).
PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, const BITMAPINFOHEADER *wanted);
// A packed bitmap: header, colour table, rows bottom-up; valid until the
// next call on the reader. Null when the frame cannot be had.
void *AVIStreamGetFrame(PGETFRAME reader, int32_t position);
HRESULT AVIStreamGetFrameClose(PGETFRAME reader);
uint32_t AVIStreamRelease(PAVISTREAM stream);

// Answers 1 when the user accepted the options, 0 when cancelled.
int32_t AVISaveOptions(void *parent_window, uint32_t flags, int32_t streams, PAVISTREAM *stream_list,
                       AVICOMPRESSOPTIONS **options);
HRESULT AVIMakeCompressedStream(PAVISTREAM *compressed, PAVISTREAM source, const AVICOMPRESSOPTIONS *options,
                                void *handler);
HRESULT AVIStreamSetFormat(PAVISTREAM stream, int32_t position, const void *format, int32_t size);
HRESULT AVIStreamWrite(PAVISTREAM stream, int32_t start, int32_t samples, const void *buffer, int32_t size,
                       uint32_t flags, int32_t *samples_written, int32_t *bytes_written);

// Who picks the coding in AVISaveOptions: fills the options, false to
// cancel. The default asks the front end (full frames on the terminal).
using OptionsChooser = std::function<bool(AVICOMPRESSOPTIONS *options)>;
// Installs a chooser (empty: back to the front end); answers the previous.
OptionsChooser SetOptionsChooser(OptionsChooser chooser);

// A stream of the tests' own making: AVIStreamOpenFromFileA answers it for
// names the opener takes (it returns null for the others). The stream calls
// go to its virtual functions.
class AviStream {
 public:
  virtual ~AviStream() = default;
  virtual HRESULT Info(AVISTREAMINFOA *info) = 0;
  virtual HRESULT ReadFormat(int32_t position, void *format, int32_t *size) = 0;
  virtual HRESULT Read(int32_t start, int32_t samples, void *buffer, int32_t buffer_size, int32_t *bytes,
                       int32_t *samples_read) = 0;
  // Frames for AVIStreamGetFrame; null when the stream has none.
  virtual const void *Frame(int32_t position) = 0;
  virtual HRESULT SetFormat(int32_t position, const void *format, int32_t size);
  virtual HRESULT Write(int32_t start, int32_t samples, const void *buffer, int32_t size, uint32_t flags,
                        int32_t *samples_written, int32_t *bytes_written);
  // Whether Frame can serve the stream (AVIStreamGetFrameOpen's question).
  virtual bool HasFrames() = 0;

  uint32_t AddRef() { return ++references_; }
  uint32_t Release();

 protected:
  // The work of the last release (writing what is pending); false on failure.
  virtual bool Finish() { return true; }

 private:
  uint32_t references_ = 1;
};
using FakeStreamOpener = std::function<AviStream *(const char *name, uint32_t type, int32_t number)>;
FakeStreamOpener SetFakeStreamOpener(FakeStreamOpener opener);

// The size past which writing is refused (2 GB); tests lower it.
uint64_t SetFileLimit(uint64_t bytes);

}  // namespace kyr::avi
