// The file interface's calls over the reader, the frame decoders and the
// writer: files, streams and frame readers as reference-counted handles.
#include "platform/avi/avi.h"

#include "platform/avi/avi_frames.h"
#include "platform/avi/avi_riff.h"
#include "platform/avi/avi_writer.h"
#include "platform/imaging/dib_rle.h"
#include "platform/imaging/jpeg_memory.h"
#include "platform/ui/frontend.h"
#include "util/imagesize.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace kyr::avi {

// Serves AVI files through counted handles. An AviFile holds either a descriptor and the parsed
// structure for reading, or a writer. Each read or write stream adds a reference to its file, a
// compressed stream to the write stream it feeds, and a frame reader to its stream, so handles may
// be released in whatever order suits the caller. Release runs back down that chain: the last
// reference to a file is what finishes the writing, and its failure travels up as
// kReleaseWriteFailed. The plain AVIFile and AVIStream functions check their handles and pass the
// work to these classes.
class AviFile {
 public:
  uint32_t AddRef() { return ++references_; }
  // Answers the references left, or kReleaseWriteFailed when this was the
  // last and writing the file's end failed.
  uint32_t Release() {
    // The count starts at 1 for whoever opened the file and is a plain integer, so two threads
    // must not add or release references to one file at the same time.
    if (--references_ > 0) return references_;
    const bool ok = !writer || writer->Finish();
    // In write mode fd stays -1, because the descriptor was handed to the writer; only a reading
    // file is closed here.
    if (fd >= 0) close(fd);
    delete this;
    return ok ? 0 : kReleaseWriteFailed;
  }

  int fd = -1;                      // reading
  std::unique_ptr<FileData> data;   // reading
  std::unique_ptr<AviWriter> writer;  // writing

 private:
  uint32_t references_ = 1;
};

// Finish has to run before the delete: it is virtual, and once the base destructor runs the
// derived class's version could no longer be reached. The object is gone on return whether or not
// Finish succeeded.
uint32_t AviStream::Release() {
  if (--references_ > 0) return references_;
  const bool ok = Finish();
  delete this;
  return ok ? 0 : kReleaseWriteFailed;
}

// Streams are read-only unless a subclass overrides these two, so ReadStream needs no refusals of
// its own.
HRESULT AviStream::SetFormat(int32_t, const void *, int32_t) { return AVIERR_READONLY; }
HRESULT AviStream::Write(int32_t, int32_t, const void *, int32_t, uint32_t, int32_t *, int32_t *) {
  return AVIERR_READONLY;
}

namespace {

// Guards both hooks below, which may be installed while another thread is opening a stream or
// asking for options.
std::mutex hooks_mutex;
OptionsChooser options_chooser;
FakeStreamOpener fake_opener;

// A stream's hold on its file.
class FileHold {
 public:
  // Takes a reference but has no destructor to give it back. The owner must call Drop exactly
  // once, which the streams do in Finish, so that the result of the file's last release can be
  // reported.
  explicit FileHold(AviFile *file) : file_(file) { file_->AddRef(); }
  AviFile *operator->() const { return file_; }
  AviFile *get() const { return file_; }
  bool Drop() { return file_->Release() != kReleaseWriteFailed; }

 private:
  AviFile *file_;
};

// A stream of a file opened for reading. The decoder is made on first need, and the decoded
// picture is kept between calls so that playing forward costs one chunk a frame.
class ReadStream : public AviStream {
 public:
  ReadStream(AviFile *file, size_t index) : file_(file), s_(file->data->streams[index]) {}

  HRESULT Info(AVISTREAMINFOA *info) override {
    *info = s_.info;
    return AVIERR_OK;
  }

  HRESULT ReadFormat(int32_t, void *format, int32_t *size) override {
    if (!size) return AVIERR_BADPARAM;
    // The answer is the whole size even when the copy was cut to the caller's buffer. A caller can
    // ask with a null format first, allocate, and call again.
    const int32_t whole = int32_t(std::min<size_t>(s_.format.size(), INT32_MAX));
    if (format && *size > 0 && whole > 0) std::memcpy(format, s_.format.data(), size_t(std::min(*size, whole)));
    *size = whole;
    return AVIERR_OK;
  }

  HRESULT Read(int32_t start, int32_t samples, void *buffer, int32_t buffer_size, int32_t *bytes,
               int32_t *samples_read) override {
    // Both counts start at zero and the helpers fill them only on success, so a failed read
    // reports nothing read.
    int32_t got_bytes = 0, got_samples = 0;
    // Sound with a fixed sample size is addressed by sample across chunk borders; everything else
    // goes one chunk per call, whatever number of samples was asked for.
    const HRESULT r = s_.info.fccType == streamtypeAUDIO && s_.sample_size
                          ? ReadSamples(start, samples, buffer, buffer_size, &got_bytes, &got_samples)
                          : ReadChunk(start, buffer, buffer_size, &got_bytes, &got_samples);
    if (bytes) *bytes = got_bytes;
    if (samples_read) *samples_read = got_samples;
    return r;
  }

  bool HasFrames() override {
    if (s_.info.fccType != streamtypeVIDEO) return false;
    if (!decoder_) {
      std::string why;
      decoder_ = FrameDecoder::Make(s_.format.data(), s_.format.size(), &why);
      if (!decoder_) return false;
      // Frame 0 always counts as a key frame, so the search in DecodeDeltas finds an entry at or
      // before any frame. Without known key flags it is the only one, and a seek backwards decodes
      // from the start.
      keys_.push_back(0);
      for (uint64_t i = 1; i < s_.chunks.size(); ++i)
        if (s_.keys_known && s_.chunks[i].key) keys_.push_back(i);
    }
    return true;
  }

  const void *Frame(int32_t position) override {
    if (!HasFrames()) return nullptr;
    // Positions count from the stream's dwStart: with dwStart 5, position 7 is frame 2. The
    // subtraction is done in 64 bits so that extreme values cannot wrap.
    const int64_t at = int64_t(position) - int64_t(s_.info.dwStart);
    if (at < 0 || at >= int64_t(s_.info.dwLength)) return nullptr;
    const uint64_t frame = uint64_t(at);
    if (!(decoder_->Deltas() ? DecodeDeltas(frame) : DecodeWhole(frame))) {
      // A failed decode may leave the bitmap half changed. Forgetting the shown frame makes the
      // next call rebuild the picture rather than build on it.
      shown_ = -1;
      return nullptr;
    }
    ShowColours(frame);
    return decoder_->Bitmap();
  }

 protected:
  bool Finish() override { return file_.Drop(); }

 private:
  // chunk_samples holds running totals with one entry more than there are chunks: chunk c covers
  // samples chunk_samples[c] up to, but not including, chunk_samples[c + 1], and the last entry is
  // the stream's total.
  HRESULT ReadSamples(int32_t start, int32_t samples, void *buffer, int32_t buffer_size, int32_t *bytes,
                      int32_t *got) {
    const int64_t first = int64_t(start) - int64_t(s_.info.dwStart);
    if (first < 0 || samples < 0) return AVIERR_BADPARAM;
    const uint64_t total = s_.chunk_samples.back(), size = s_.sample_size;
    // Cuts the request at the stream's end: of 1000 samples, 50 asked from 990 give 10, and a
    // start at 1200 gives 0, which is answered as success with nothing read.
    uint64_t n = std::min<uint64_t>(uint64_t(samples), total - std::min<uint64_t>(uint64_t(first), total));
    n = std::min<uint64_t>(n, INT32_MAX / size);  // the byte count must fit its answer
    if (buffer) {
      if (buffer_size < 0) return AVIERR_BADPARAM;
      // Only whole samples are delivered: a 10-byte buffer with 4-byte samples takes 2. A buffer
      // too small for even one is refused, as a zero count would look like the end of the stream.
      n = std::min<uint64_t>(n, uint64_t(buffer_size) / size);
      if (n == 0 && samples > 0 && uint64_t(first) < total) return AVIERR_BUFFERTOOSMALL;
      // From the chunk that holds the first sample on.
      auto *out = static_cast<uint8_t *>(buffer);
      uint64_t sample = uint64_t(first), left = n;
      // upper_bound finds the first total past the sample, and the entry before it is the chunk.
      // With totals 0, 100, 250, sample 120 lies in chunk 1, 20 samples in. Empty chunks repeat a
      // total and are stepped over.
      size_t c = size_t(std::upper_bound(s_.chunk_samples.begin(), s_.chunk_samples.end(), sample) -
                        s_.chunk_samples.begin()) - 1;
      while (left > 0 && c < s_.chunks.size()) {
        const uint64_t in_chunk = s_.chunk_samples[c + 1] - sample;
        const uint64_t take = std::min(left, in_chunk);
        const uint64_t from = s_.chunks[c].offset + (sample - s_.chunk_samples[c]) * size;
        if (take && !ReadAt(file_->fd, from, out, size_t(take * size))) return AVIERR_FILEREAD;
        // After the first chunk, sample equals the next chunk's starting total, so later chunks
        // are read from their beginning.
        out += take * size, sample += take, left -= take, ++c;
      }
    }
    *bytes = int32_t(n * size);
    *got = int32_t(n);
    return AVIERR_OK;
  }

  // One chunk is one sample: a video frame, or sound of no fixed size.
  HRESULT ReadChunk(int32_t start, void *buffer, int32_t buffer_size, int32_t *bytes, int32_t *got) {
    const int64_t at = int64_t(start) - int64_t(s_.info.dwStart);
    if (at < 0) return AVIERR_BADPARAM;
    // Reading past the end is no error: the counts stay 0 and the call succeeds, which is how the
    // caller sees the end.
    if (at >= int64_t(std::min<uint64_t>(s_.info.dwLength, s_.chunks.size()))) return AVIERR_OK;
    const ChunkPlace &c = s_.chunks[size_t(at)];
    // Sizes are reported as int32_t, so a larger chunk cannot be described. The check also makes
    // the cast in the buffer comparison below valid.
    if (c.size > INT32_MAX) return AVIERR_BADFORMAT;
    if (buffer) {
      if (buffer_size < int32_t(c.size)) return AVIERR_BUFFERTOOSMALL;
      if (c.size && !ReadAt(file_->fd, c.offset, buffer, c.size)) return AVIERR_FILEREAD;
    }
    *bytes = int32_t(c.size);
    *got = 1;
    return AVIERR_OK;
  }

  // Applies one chunk to the decoder's picture. An empty chunk succeeds and leaves the picture as
  // it was, which is what a repeated frame means in a delta coding.
  bool DecodeChunk(uint64_t frame) {
    const ChunkPlace &c = s_.chunks[frame];
    if (c.size == 0) return true;
    // When the decoder offers its own rows, the file is read straight into them, without the
    // detour through data_. The length is then the image size from the header, not the chunk's
    // size.
    if (uint8_t *rows = decoder_->DirectRows(c.size)) {
      const size_t image = decoder_->Header().biSizeImage;
      return ReadAt(file_->fd, c.offset, rows, image);
    }
    data_.resize(c.size);
    return ReadAt(file_->fd, c.offset, data_.data(), c.size) && decoder_->Decode(data_.data(), c.size);
  }

  // Whole-picture codings: an empty chunk repeats the frame before it.
  bool DecodeWhole(uint64_t frame) {
    while (frame > 0 && s_.chunks[frame].size == 0) --frame;
    // shown_ names the frame that holds the data, not the repeat. If frame 4 has data and 5 and 6
    // are empty, asking for 4, 5 or 6 reads the file once.
    if (int64_t(frame) == shown_) return true;
    // The walk back reached frame 0 and it is empty too, so there is nothing to repeat; the
    // picture is cleared in place of whatever was shown before.
    if (s_.chunks[frame].size == 0) decoder_->Clear();
    if (!DecodeChunk(frame)) return false;
    shown_ = int64_t(frame);
    return true;
  }

  // Run-length deltas: on from the shown frame, or from the last key frame.
  bool DecodeDeltas(uint64_t frame) {
    if (int64_t(frame) == shown_) return true;
    uint64_t from;
    auto key = std::upper_bound(keys_.begin(), keys_.end(), frame);
    const uint64_t last_key = *(key - 1);
    // Going on is right only if the shown frame lies before the wanted one with no later key frame
    // between. With frame 12 shown and 15 wanted, a last key at 10 decodes 13 to 15; a last key at
    // 14 starts over at 14.
    if (shown_ >= 0 && uint64_t(shown_) < frame && last_key <= uint64_t(shown_)) {
      from = uint64_t(shown_) + 1;
    } else {
      from = last_key;
      decoder_->Clear();
    }
    for (uint64_t f = from; f <= frame; ++f) {
      if (!DecodeChunk(f)) return false;
      // Recorded after each frame because the picture then really holds that frame; deltas must be
      // applied one after another, none skipped or applied twice.
      shown_ = int64_t(f);
    }
    return true;
  }

  // The format's colours with the movie's changes up to the frame.
  void ShowColours(uint64_t frame) {
    // Colours are tracked apart from the picture, since a repeated frame can leave the pixels
    // alone and still bring a palette change.
    if (s_.palette_changes.empty() || int64_t(frame) == coloured_) return;
    // The request may lie before the last one, so the changes are replayed from the format's own
    // colours. Stopping at the first later change requires the list to be in frame order.
    decoder_->ResetColours();
    for (const PaletteChange &p : s_.palette_changes) {
      if (p.frame > frame) break;
      decoder_->SetColours(p.first, p.entries.data(), uint32_t(p.entries.size()));
    }
    coloured_ = int64_t(frame);
  }

  FileHold file_;
  // Refers into the file's parsed data, so it is valid only while file_ keeps its reference.
  const StreamData &s_;
  std::unique_ptr<FrameDecoder> decoder_;
  std::vector<uint64_t> keys_;
  std::vector<uint8_t> data_;
  int64_t shown_ = -1, coloured_ = -1;
};

// Derives the stream header's handler from the format. For codings other than plain and 8-bit
// run-length, the compression code itself serves as the handler.
uint32_t HandlerOf(const BITMAPINFOHEADER &h) {
  return h.biCompression == BI_RGB ? kCodingFullFrames : h.biCompression == BI_RLE8 ? kCodingRunLength
                                                                                     : h.biCompression;
}

// A stream of a file being written. The writer does the storing under number_; this class checks
// formats and keeps in current_ the format now in force. Chunks are appended, so the start
// position is not used.
class WriteStream : public AviStream {
 public:
  WriteStream(AviFile *file, int number, const AVISTREAMINFOA &info) : file_(file), number_(number), info_(info) {}

  HRESULT Info(AVISTREAMINFOA *info) override {
    *info = info_;
    return AVIERR_OK;
  }
  HRESULT ReadFormat(int32_t, void *format, int32_t *size) override {
    if (!size) return AVIERR_BADPARAM;
    if (format && *size > 0 && !current_.empty()) std::memcpy(format, current_.data(), std::min<size_t>(size_t(*size), current_.size()));
    *size = int32_t(current_.size());
    return AVIERR_OK;
  }
  HRESULT Read(int32_t, int32_t, void *, int32_t, int32_t *, int32_t *) override { return AVIERR_UNSUPPORTED; }
  const void *Frame(int32_t) override { return nullptr; }
  bool HasFrames() override { return false; }

  HRESULT SetFormat(int32_t, const void *format, int32_t size) override {
    if (!format || size <= 0) return AVIERR_BADPARAM;
    auto *p = static_cast<const uint8_t *>(format);
    const std::vector<uint8_t> asked(p, p + size);
    if (current_.empty()) {
      if (video() && !BitmapFormatOk(asked)) return AVIERR_BADFORMAT;
      // current_ is set only after the writer has accepted the format; until then Write refuses
      // data and SetFormat may be tried again.
      if (const HRESULT r = file_->writer->SetFormat(number_, p, size_t(size))) return r;
      if (video()) {
        BITMAPINFOHEADER h;
        std::memcpy(&h, p, sizeof h);
        file_->writer->SetHandler(number_, HandlerOf(h));
      }
      current_ = asked;
      return AVIERR_OK;
    }
    if (asked == current_) return AVIERR_OK;
    // Only the colours of a bitmap may change: a palette change chunk.
    const size_t table = sizeof(BITMAPINFOHEADER);
    // The header must match byte for byte and the size must stay the same. Sound formats can
    // therefore be set again only unchanged.
    if (!video() || asked.size() != current_.size() || asked.size() <= table ||
        std::memcmp(asked.data(), current_.data(), table) != 0)
      return AVIERR_UNSUPPORTED;
    // Narrows the change to the bytes that differ. The headers are equal and the formats are not,
    // so a differing byte exists past the header and both loops stop there at the latest.
    size_t first = table, last = asked.size();
    while (asked[first] == current_[first]) ++first;
    while (asked[last - 1] == current_[last - 1]) --last;
    // Widens the byte range to whole 4-byte colours. Differences in table bytes 9 to 13 give from
    // 2 and to 4, so colours 2 and 3 are sent.
    const size_t from = (first - table) / 4, to = (last - table + 3) / 4;
    // The chunk opens with the first colour, the count and two flag bytes. The count has only one
    // byte, so a full 256 is stored as 0.
    std::vector<uint8_t> change = {uint8_t(from), uint8_t(to - from == 256 ? 0 : to - from), 0, 0};
    for (size_t i = from; i < to; ++i) {
      const uint8_t *q = &asked[table + 4 * i];
      // Bitmap colours are stored blue first, while palette change entries are red first.
      change.insert(change.end(), {q[2], q[1], q[0], 0});
    }
    // Sent with a sample count of 0, as a colour change is not a frame. current_ follows only on
    // success, so the next comparison is still made against the colours the file has.
    if (const HRESULT r = file_->writer->WriteChunk(number_, "pc", change.data(), change.size(), 0, false)) return r;
    current_ = asked;
    return AVIERR_OK;
  }

  HRESULT Write(int32_t, int32_t samples, const void *buffer, int32_t size, uint32_t flags, int32_t *samples_written,
                int32_t *bytes_written) override {
    if (samples_written) *samples_written = 0;
    if (bytes_written) *bytes_written = 0;
    if (current_.empty()) return AVIERR_BADFORMAT;
    if (size < 0 || (size > 0 && !buffer) || samples < 0) return AVIERR_BADPARAM;
    uint32_t count = 1;
    const char *kind = "wb";
    if (video()) {
      // Byte 16 of the format is biCompression: uncompressed frames are tagged "db", coded ones
      // "dc", and sound "wb".
      kind = Le32(&current_[16]) == BI_RGB ? "db" : "dc";
    } else {
      // Sound samples are counted from the bytes, using the stream's sample size or else the
      // format's nBlockAlign at byte 12. With 4-byte blocks, 8820 bytes are 2205 samples. The
      // caller's own count is used only when neither is known.
      const uint32_t block = info_.dwSampleSize ? info_.dwSampleSize : current_.size() >= 14 ? Le16(&current_[12]) : 0;
      count = block ? uint32_t(size) / block : uint32_t(samples);
    }
    // Sound chunks can each be played on their own, so they are marked as key whatever the flags
    // say.
    if (const HRESULT r = file_->writer->WriteChunk(number_, kind, buffer, size_t(size), count,
                                                    (flags & AVIIF_KEYFRAME) || !video()))
      return r;
    if (samples_written) *samples_written = int32_t(count);
    if (bytes_written) *bytes_written = size;
    return AVIERR_OK;
  }

  bool video() const { return info_.fccType == streamtypeVIDEO; }
  const std::vector<uint8_t> &format() const { return current_; }

 protected:
  bool Finish() override { return file_.Drop(); }

 private:
  static bool BitmapFormatOk(const std::vector<uint8_t> &f) {
    if (f.size() < 40 || Le32(&f[0]) < 40 || Le32(&f[0]) > f.size()) return false;
    const int64_t w = int32_t(Le32(&f[4])), h = int32_t(Le32(&f[8]));
    // A negative height means top-down rows and is judged by its magnitude. The 64-bit values keep
    // the negation of the smallest int32_t from overflowing.
    return ImageSizeOk(uint64_t(w > 0 ? w : 0), uint64_t(h < 0 ? -h : h));
  }

  FileHold file_;
  int number_;
  AVISTREAMINFOA info_;
  std::vector<uint8_t> current_;
};

// Frames coded on their way into a file stream.
class CompressedStream : public AviStream {
 public:
  // Holds its own reference to the target, so the caller may release the plain stream as soon as
  // the compressed one exists.
  CompressedStream(WriteStream *target, uint32_t coding, int quality)
      : target_(target), coding_(coding), quality_(quality) {
    target_->AddRef();
  }

  HRESULT Info(AVISTREAMINFOA *info) override { return target_->Info(info); }
  HRESULT ReadFormat(int32_t position, void *format, int32_t *size) override {
    return target_->ReadFormat(position, format, size);
  }
  HRESULT Read(int32_t, int32_t, void *, int32_t, int32_t *, int32_t *) override { return AVIERR_UNSUPPORTED; }
  const void *Frame(int32_t) override { return nullptr; }
  bool HasFrames() override { return false; }

  // The input: an uncompressed bottom-up 8-bit (with colours) or 24-bit bitmap.
  HRESULT SetFormat(int32_t position, const void *format, int32_t size) override {
    if (!format || size < 40) return AVIERR_BADPARAM;
    BITMAPINFOHEADER h;
    std::memcpy(&h, format, sizeof h);
    if (h.biSize < 40 || h.biSize > uint32_t(size) || h.biCompression != BI_RGB || h.biHeight <= 0 ||
        h.biWidth <= 0 || !ImageSizeOk(uint64_t(h.biWidth), uint64_t(h.biHeight)) ||
        !Accepts(coding_, h.biBitCount))
      return AVIERR_BADFORMAT;
    auto *p = static_cast<const uint8_t *>(format);
    // Everything after the header is kept as the colour table; Motion JPEG needs it to expand
    // 8-bit frames, the other codings pass it on.
    colours_.assign(p + h.biSize, p + size);
    BITMAPINFOHEADER o = h;
    o.biSize = 40;
    if (coding_ == kCodingRunLength) {
      o.biCompression = BI_RLE8;
    } else if (coding_ == kCodingMotionJpeg) {
      // The file's format describes 24-bit pictures even for 8-bit input, so it has no colour
      // table and biSizeImage is that of the expanded frame.
      o.biCompression = kCodingMotionJpeg;
      o.biBitCount = 24;
      o.biClrUsed = o.biClrImportant = 0;
      o.biSizeImage = uint32_t(ImageRowBytes(uint64_t(h.biWidth), 24, 4) * uint64_t(h.biHeight));
    }
    std::vector<uint8_t> out(sizeof o);
    std::memcpy(out.data(), &o, sizeof o);
    if (coding_ != kCodingMotionJpeg) out.insert(out.end(), colours_.begin(), colours_.end());
    // A later call with new colours becomes a palette change in the target for full frames and
    // run-length. For Motion JPEG the output format is unchanged, and the new colours simply apply
    // to the frames expanded from then on.
    if (const HRESULT r = target_->SetFormat(position, out.data(), int32_t(out.size()))) return r;
    // Set last, because a nonzero input_.biSize is how Write knows that the target has accepted a
    // format.
    input_ = h;
    return AVIERR_OK;
  }

  HRESULT Write(int32_t start, int32_t samples, const void *buffer, int32_t size, uint32_t flags,
                int32_t *samples_written, int32_t *bytes_written) override {
    if (input_.biSize == 0) return AVIERR_BADFORMAT;
    const uint32_t w = uint32_t(input_.biWidth), h = uint32_t(input_.biHeight), bits = input_.biBitCount;
    const size_t row = ImageRowBytes(w, bits, 4);
    // Rows are padded to 4 bytes, and the buffer must hold all of them: a 101 by 10 frame at 24
    // bits needs 304 bytes a row, 3040 in all.
    if (!buffer || size < 0 || uint64_t(size) < uint64_t(row) * h) return AVIERR_BADPARAM;
    auto *rows = static_cast<const uint8_t *>(buffer);
    if (coding_ == kCodingFullFrames)
      return target_->Write(start, samples, buffer, size, flags, samples_written, bytes_written);
    coded_.clear();
    if (coding_ == kCodingRunLength) {
      for (uint32_t r = 0; r < h; ++r) {  // bottom row first, as the codes count
        imaging::EncodeDibRle8Row(rows + size_t(r) * row, w, coded_);
        // Each row ends with the pair 0 0 (end of line), the last one with 0 1 (end of bitmap). A
        // picture of two rows carries one of each.
        coded_.push_back(0), coded_.push_back(r + 1 == h ? 1 : 0);
      }
    } else {
      const uint8_t *bgr = rows;
      size_t stride = row;
      if (bits == 8) {  // through the colours
        stride = size_t(w) * 3;
        expanded_.resize(stride * h);
        for (uint32_t r = 0; r < h; ++r)
          for (uint32_t x = 0; x < w; ++x) {
            // Each colour takes 4 bytes, of which the first three are blue, green and red. Pixels
            // pointing past a short table come out black.
            const size_t i = rows[size_t(r) * row + x] * size_t{4};
            uint8_t *o = &expanded_[size_t(r) * stride + size_t(x) * 3];
            for (int c = 0; c < 3; ++c) o[c] = i + size_t(c) < colours_.size() ? colours_[i + size_t(c)] : 0;
          }
        bgr = expanded_.data();
      }
      // JPEG wants the top row first and the bitmap is bottom-up, so the source starts at the last
      // row with a negative stride. For 3 rows of 304 bytes it begins at byte 608 and steps back
      // 304 at a time.
      const imaging::JpegSource source{w, h, imaging::JpegPixels::kBgr, bgr + size_t(h - 1) * stride,
                                       -ptrdiff_t(stride)};
      if (!imaging::EncodeJpegMemory(source, quality_, true, &coded_)) return AVIERR_MEMORY;
    }
    // Both codings encode each frame whole, with no reference to the one before, so every frame is
    // marked as a key frame whatever the caller passed.
    return target_->Write(start, samples, coded_.data(), int32_t(coded_.size()), AVIIF_KEYFRAME, samples_written,
                          bytes_written);
  }

  static bool Accepts(uint32_t coding, uint32_t bits) {
    return coding == kCodingRunLength ? bits == 8 : bits == 8 || bits == 24;
  }

 protected:
  // Dropping the target may be the last hold on the file too, so a failed end of file comes back
  // through here.
  bool Finish() override { return target_->Release() != kReleaseWriteFailed; }

 private:
  WriteStream *target_;
  uint32_t coding_;
  int quality_;
  BITMAPINFOHEADER input_{};
  std::vector<uint8_t> colours_, coded_, expanded_;
};

// The input depth of a stream that has no format yet, from the image size
// its creator gave (8 when it cannot tell).
uint32_t ExpectedDepth(const AVISTREAMINFOA &info) {
  const uint64_t w = uint64_t(std::max(0, info.rcFrame.right - info.rcFrame.left));
  const uint64_t h = uint64_t(std::max(0, info.rcFrame.bottom - info.rcFrame.top));
  const uint64_t size = info.dwSuggestedBufferSize;
  // A 320 by 240 image takes 230400 bytes at 24 bits and 76800 at 8. The second test settles cases
  // where both sizes agree, such as an empty rectangle with size 0, in favour of 8.
  return size == ImageRowBytes(w, 24, 4) * h && size != ImageRowBytes(w, 8, 4) * h ? 24 : 8;
}

// The front end's questions: Motion JPEG and its quality, else run-length,
// else full frames (every default answer leads there).
bool AskFrontEnd(AVICOMPRESSOPTIONS *options) {
  ui::FrontEnd &front_end = ui::Current();
  // The answer is filled through a reference and read straight afterwards, so RunOnGuiThread must
  // have finished the call when it returns. It starts as cancel, so a box that sets nothing counts
  // as a refusal.
  auto ask = [&](const std::string &text, int default_button) {
    ui::Box box;
    box.text = text;
    box.caption = "Video Compression";
    box.icon = ui::Icon::kQuestion;
    box.buttons = ui::Buttons::kYesNoCancel;
    box.default_button = default_button;
    ui::Answer answer = ui::Answer::kCancel;
    ui::RunOnGuiThread(front_end, [&] { answer = front_end.Show(box); });
    return answer;
  };
  ui::Answer a = ask("Compress the frames with Motion JPEG?", 1);
  if (a == ui::Answer::kCancel) return false;
  if (a == ui::Answer::kYes) {
    a = ask("Motion JPEG at high quality (90)? No gives normal quality (75).", 0);
    if (a == ui::Answer::kCancel) return false;
    options->fccHandler = kCodingMotionJpeg;
    // dwQuality runs to 10000, and AVIMakeCompressedStream divides it by 100 to get the encoder's
    // 90 or 75.
    options->dwQuality = a == ui::Answer::kYes ? 9000 : 7500;
    return true;
  }
  a = ask("Compress the frames with run-length coding (8-bit frames only)?", 1);
  if (a == ui::Answer::kCancel) return false;
  options->fccHandler = a == ui::Answer::kYes ? kCodingRunLength : kCodingFullFrames;
  return true;
}

}  // namespace

void AVIFileInit() {}

// The handle comes back with one reference, owned by the caller. Either write flag selects the
// writer; OF_CREATE also creates or empties the file, while OF_WRITE alone needs it to exist and
// does not truncate it.
HRESULT AVIFileOpenA(PAVIFILE *file, const char *name, uint32_t mode, void *) {
  if (!file || !name) return AVIERR_BADPARAM;
  *file = nullptr;
  auto f = std::make_unique<AviFile>();
  if (mode & (OF_WRITE | OF_CREATE)) {
    const int fd = open(name, O_RDWR | O_CLOEXEC | ((mode & OF_CREATE) ? O_CREAT | O_TRUNC : 0), 0666);
    if (fd < 0) return AVIERR_FILEOPEN;
    f->writer = std::make_unique<AviWriter>(fd);
  } else {
    f->fd = open(name, O_RDONLY | O_CLOEXEC);
    if (f->fd < 0) return AVIERR_FILEOPEN;
    std::string error;
    f->data = ReadAviStructure(f->fd, &error);
    if (!f->data) {
      // AviFile closes its descriptor in Release, not in a destructor, so this path has to close
      // it before the unique_ptr frees the object.
      close(f->fd);
      return AVIERR_BADFORMAT;
    }
  }
  *file = f.release();
  return AVIERR_OK;
}

HRESULT AVIFileInfoA(PAVIFILE file, AVIFILEINFOA *info, int32_t size) {
  if (!file || !info || size < int32_t(sizeof *info)) return AVIERR_BADPARAM;
  *info = {};
  std::strcpy(info->szFileType, "AVI");
  // A file being written has no parsed structure, so it answers only the type name, with every
  // number zero.
  if (!file->data) return AVIERR_OK;
  const FileData &d = *file->data;
  info->dwMaxBytesPerSec = d.max_bytes_per_sec;
  info->dwFlags = d.flags;
  info->dwStreams = uint32_t(d.streams.size());
  info->dwSuggestedBufferSize = d.suggested_buffer;
  info->dwWidth = d.width;
  info->dwHeight = d.height;
  for (const StreamData &s : d.streams) {
    if (s.info.fccType != streamtypeVIDEO) continue;
    // The picture size falls back to the first video stream's rectangle only when the file header
    // gives neither width nor height. Scale, rate and length come from that same stream.
    if (!info->dwWidth && !info->dwHeight) {
      info->dwWidth = uint32_t(s.info.rcFrame.right - s.info.rcFrame.left);
      info->dwHeight = uint32_t(s.info.rcFrame.bottom - s.info.rcFrame.top);
    }
    info->dwScale = s.info.dwScale, info->dwRate = s.info.dwRate, info->dwLength = s.info.dwLength;
    break;
  }
  return AVIERR_OK;
}

HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM *stream, uint32_t type, int32_t number) {
  if (!file || !stream) return AVIERR_BADPARAM;
  *stream = nullptr;
  if (!file->data || number < 0) return AVIERR_NODATA;
  int32_t seen = 0;
  for (size_t i = 0; i < file->data->streams.size(); ++i) {
    // Type 0 matches every stream. The number counts only matching ones: with a video and two
    // sound streams, sound number 1 is the third stream of the file.
    if (type && file->data->streams[i].info.fccType != type) continue;
    if (seen++ == number) {
      *stream = new ReadStream(file, i);
      return AVIERR_OK;
    }
  }
  return AVIERR_NODATA;
}

HRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM *stream, const AVISTREAMINFOA *info) {
  if (!file || !stream || !info) return AVIERR_BADPARAM;
  *stream = nullptr;
  // The file must have been opened for writing; each new stream then takes its own reference to
  // it.
  if (!file->writer) return AVIERR_READONLY;
  const int number = file->writer->AddStream(*info);
  if (number < 0) return AVIERR_UNSUPPORTED;
  *stream = new WriteStream(file, number, *info);
  return AVIERR_OK;
}

uint32_t AVIFileRelease(PAVIFILE file) { return file ? file->Release() : 0; }

HRESULT AVIStreamOpenFromFileA(PAVISTREAM *stream, const char *name, uint32_t type, int32_t number, uint32_t mode,
                               void *handler) {
  if (!stream || !name) return AVIERR_BADPARAM;
  *stream = nullptr;
  {
    std::lock_guard<std::mutex> lock(hooks_mutex);
    // The opener runs with hooks_mutex held, so it must not itself install hooks, open a stream by
    // name or call AVISaveOptions.
    if (fake_opener) {
      if (AviStream *s = fake_opener(name, type, number)) {
        *stream = s;
        return AVIERR_OK;
      }
    }
  }
  PAVIFILE file = nullptr;
  if (const HRESULT r = AVIFileOpenA(&file, name, mode, handler)) return r;
  const HRESULT r = AVIFileGetStream(file, stream, type, number);
  // Gives up the opener's reference. On success the stream's own hold keeps the file open; on
  // failure this was the last one and closes it.
  AVIFileRelease(file);
  return r;
}

HRESULT AVIStreamInfoA(PAVISTREAM stream, AVISTREAMINFOA *info, int32_t size) {
  if (!stream || !info || size <= 0) return AVIERR_BADPARAM;
  AVISTREAMINFOA whole{};
  const HRESULT r = stream->Info(&whole);
  // A smaller size gets the leading part of the record, unlike AVIFileInfoA, which refuses it. The
  // record starts zeroed, so fields that Info leaves alone read as 0.
  std::memcpy(info, &whole, std::min<size_t>(size_t(size), sizeof whole));
  return r;
}

HRESULT AVIStreamReadFormat(PAVISTREAM stream, int32_t position, void *format, int32_t *size) {
  return stream ? stream->ReadFormat(position, format, size) : AVIERR_BADPARAM;
}

HRESULT AVIStreamRead(PAVISTREAM stream, int32_t start, int32_t samples, void *buffer, int32_t buffer_size,
                      int32_t *bytes, int32_t *samples_read) {
  return stream ? stream->Read(start, samples, buffer, buffer_size, bytes, samples_read) : AVIERR_BADPARAM;
}

// Keeps its stream alive, so the stream may be released while the reader is still in use.
class FrameReader {
 public:
  explicit FrameReader(AviStream *stream) : stream(stream) { stream->AddRef(); }
  ~FrameReader() { stream->Release(); }
  AviStream *stream;
};

PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, const BITMAPINFOHEADER *wanted) {
  // A wanted header is accepted only with biBitCount 0; asking for a particular depth is refused.
  // HasFrames comes last because it may build the decoder.
  if (!stream || (wanted && wanted->biBitCount != 0) || !stream->HasFrames()) return nullptr;
  return new FrameReader(stream);
}

void *AVIStreamGetFrame(PGETFRAME reader, int32_t position) {
  return reader ? const_cast<void *>(reader->stream->Frame(position)) : nullptr;
}

HRESULT AVIStreamGetFrameClose(PGETFRAME reader) {
  delete reader;
  return AVIERR_OK;
}

uint32_t AVIStreamRelease(PAVISTREAM stream) { return stream ? stream->Release() : 0; }

int32_t AVISaveOptions(void *, uint32_t, int32_t streams, PAVISTREAM *stream_list, AVICOMPRESSOPTIONS **options) {
  if (streams <= 0 || !stream_list || !options) return 0;
  OptionsChooser chooser;
  {
    std::lock_guard<std::mutex> lock(hooks_mutex);
    // Copied so that the choosing runs without the lock; a chooser may take long or install
    // another one.
    chooser = options_chooser;
  }
  for (int32_t i = 0; i < streams; ++i) {
    AVISTREAMINFOA info{};
    if (!options[i] || !stream_list[i] || stream_list[i]->Info(&info) != AVIERR_OK) return 0;
    if (info.fccType != streamtypeVIDEO) continue;
    options[i]->fccType = streamtypeVIDEO;
    // One refusal ends the whole call with 0, though options already filled for earlier streams
    // keep their values. Streams other than video are passed over unasked.
    if (!(chooser ? chooser(options[i]) : AskFrontEnd(options[i]))) return 0;
  }
  return 1;
}

HRESULT AVIMakeCompressedStream(PAVISTREAM *compressed, PAVISTREAM source, const AVICOMPRESSOPTIONS *options,
                                void *) {
  if (!compressed || !source || !options) return AVIERR_BADPARAM;
  *compressed = nullptr;
  // Only a stream made by AVIFileCreateStreamA will do; read streams, fakes and streams already
  // compressed are refused.
  auto *target = dynamic_cast<WriteStream *>(source);
  if (!target || !target->video()) return AVIERR_UNSUPPORTED;
  uint32_t coding = options->fccHandler;
  if (coding == 0 || coding == mmioFOURCC('D', 'I', 'B', ' ')) coding = kCodingFullFrames;
  if (coding == mmioFOURCC('m', 'r', 'l', 'e')) coding = kCodingRunLength;
  if (coding != kCodingFullFrames && coding != kCodingRunLength && coding != kCodingMotionJpeg)
    return AVIERR_NOCOMPRESSOR;
  AVISTREAMINFOA info{};
  target->Info(&info);
  // A format already set tells the depth (biBitCount at byte 14); before that it is estimated from
  // the stream's info. This refuses run-length for 24-bit frames here, before any frame is
  // written.
  const uint32_t depth = target->format().size() >= 40 ? Le16(&target->format()[14]) : ExpectedDepth(info);
  if (!CompressedStream::Accepts(coding, depth)) return AVIERR_UNSUPPORTED;
  *compressed = new CompressedStream(target, coding, int(options->dwQuality / 100));
  return AVIERR_OK;
}

HRESULT AVIStreamSetFormat(PAVISTREAM stream, int32_t position, const void *format, int32_t size) {
  return stream ? stream->SetFormat(position, format, size) : AVIERR_BADPARAM;
}

HRESULT AVIStreamWrite(PAVISTREAM stream, int32_t start, int32_t samples, const void *buffer, int32_t size,
                       uint32_t flags, int32_t *samples_written, int32_t *bytes_written) {
  return stream ? stream->Write(start, samples, buffer, size, flags, samples_written, bytes_written)
                : AVIERR_BADPARAM;
}

OptionsChooser SetOptionsChooser(OptionsChooser chooser) {
  // After the swap the parameter holds the previous chooser, which the caller can pass back later
  // to restore it.
  std::lock_guard<std::mutex> lock(hooks_mutex);
  std::swap(chooser, options_chooser);
  return chooser;
}

FakeStreamOpener SetFakeStreamOpener(FakeStreamOpener opener) {
  std::lock_guard<std::mutex> lock(hooks_mutex);
  std::swap(opener, fake_opener);
  return opener;
}

uint64_t SetFileLimit(uint64_t bytes) { return AviWriter::SetLimit(bytes); }

}  // namespace kyr::avi
