/*
 * Parses a QuickTime movie header into tracks with their sample tables, and answers where a sample
 * lies, how long it is and when it plays. ReadMovie finds the movie atom in a file and
 * ReadMovieBytes in memory; both pass it to ReadMoov, which unpacks a compressed header if need be
 * and runs ReadTrack on each track. Parsing goes through Bytes views, which NextAtom and Child cut
 * into nested atoms. The lookup functions at the end use only the filled Movie and Track, and
 * their binary searches depend on the run tables being in sample order.
 */
#include "platform/quicktime/qt_movie.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace kyr::qt {
namespace {

// The movie atom of a damaged file could claim anything; real ones are far
// below this.
constexpr uint64_t kMaxMovieAtom = 256u << 20;

// A bounded big-endian view of some bytes: reads past the end give 0 and
// mark the view bad.
class Bytes {
 public:
  // The view does not own the bytes, so the buffer must outlive it and every view cut from it.
  Bytes(const uint8_t *p, uint64_t n) : p_(p), n_(n) {}
  uint64_t size() const { return n_; }
  uint64_t left() const { return n_ - at_; }
  uint64_t at() const { return at_; }
  bool ok() const { return ok_; }
  const uint8_t *data() const { return p_; }
  // Failing moves to the end as well, so later reads of one byte or more also give 0. A caller can
  // therefore read a whole group of fields and test ok() once.
  void Skip(uint64_t k) {
    if (k > left()) ok_ = false, at_ = n_;
    else at_ += k;
  }
  // Takes at most 8 bytes, the width of the result. A read that does not fit takes nothing, not
  // even the bytes that are left.
  uint64_t Get(unsigned bytes) {
    if (bytes > left()) {
      ok_ = false;
      at_ = n_;
      return 0;
    }
    uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v = v << 8 | p_[at_ + i];
    at_ += bytes;
    return v;
  }
  uint32_t U8() { return uint32_t(Get(1)); }
  uint32_t U16() { return uint32_t(Get(2)); }
  uint32_t U32() { return uint32_t(Get(4)); }
  uint64_t U64() { return Get(8); }
  // Counts from the start of this view, not from the read position, and does not check the range:
  // callers must have done so. The new view starts at 0 with its own ok flag.
  Bytes Sub(uint64_t from, uint64_t n) const { return Bytes(p_ + from, n); }

 private:
  const uint8_t *p_;
  uint64_t n_, at_ = 0;
  bool ok_ = true;
};

struct Atom {
  uint32_t type;
  uint64_t start;  // of the payload, in the parent
  uint64_t size;   // of the payload
};

// The next atom of a container; false at its end or on a size that does
// not fit it. A size of 0 runs to the container's end.
bool NextAtom(Bytes &b, Atom *a) {
  // Fewer than 8 bytes cannot hold a size and a type, so such a tail counts as the end.
  if (b.left() < 8) return false;
  const uint64_t begin = b.at();
  uint64_t size = b.U32();
  a->type = b.U32();
  uint64_t header = 8;
  // Size 1 means that the real size follows the type as 64 bits, which makes the header 16 bytes
  // long.
  if (size == 1) {
    if (b.left() < 8) return false;
    size = b.U64();
    header = 16;
  } else if (size == 0) {
    size = b.size() - begin;
  }
  // The size includes the header, so 24 with a header of 8 leaves a payload of 16. Testing size <
  // header first keeps the subtraction from wrapping.
  if (size < header || size - header > b.size() - b.at()) return false;
  a->start = b.at();
  a->size = size - header;
  // Moves on to the next sibling, so that repeated calls walk the container.
  b.Skip(a->size);
  return true;
}

// The first child atom of the type, as a view of its payload.
std::optional<Bytes> Child(const Bytes &parent, uint32_t type) {
  // Walks a view of its own, so the parent's read position stays put and children can be looked up
  // in any order. An atom with a bad size ends the walk and hides the ones after it.
  Bytes b = parent.Sub(0, parent.size());
  Atom a;
  while (NextAtom(b, &a))
    if (a.type == type) return parent.Sub(a.start, a.size);
  return std::nullopt;
}

// A full atom's version; its flags go to *flags.
uint32_t Version(Bytes &b, uint32_t *flags = nullptr) {
  // The version is the top byte and the flags are the low 24 bits. The view is left just after
  // this word, at the atom's own fields.
  const uint32_t word = b.U32();
  if (flags) *flags = word & 0xFFFFFF;
  return word >> 24;
}

// The entry count of a table, checked against the bytes it needs.
bool Count(Bytes &b, uint64_t entry_bytes, uint32_t *count) {
  *count = b.U32();
  // The product is taken in 64 bits so that a huge count cannot wrap. Passing this test is what
  // lets callers size a vector by the count.
  return b.ok() && uint64_t{*count} * entry_bytes <= b.left();
}

// Fills d from the first entry of the table; further entries are not read. The handler decides
// whether the fields after the common part are read as video or as sound.
bool ReadDescription(Bytes stsd, uint32_t handler, SampleDescription *d) {
  Version(stsd);
  uint32_t count;
  if (!Count(stsd, 16, &count) || count == 0) return false;
  const uint64_t size = stsd.U32();
  // The entry's size counts its own four bytes, which have been read already, so size - 4 bytes
  // must remain.
  if (size < 16 || size - 4 > stsd.left()) return false;
  Bytes e = stsd.Sub(stsd.at(), size - 4);
  d->format = e.U32();
  e.Skip(6 + 2);  // reserved, data reference
  if (handler == FourCC("vide")) {
    e.Skip(2 + 2 + 4 + 4 + 4);  // version, revision, vendor, qualities
    d->width = e.U16();
    d->height = e.U16();
    e.Skip(4 + 4 + 4 + 2 + 32);  // resolutions, data size, frame count, name
    d->depth = e.U16();
    // An id of 0 means that the colour table follows in the entry; with any other value the ramp
    // below is built.
    const int16_t table_id = int16_t(e.U16());
    if (!e.ok()) return false;
    // Depths 33-40 are grey at 1-8 bits.
    const uint32_t bits = d->depth > 32 ? d->depth - 32 : d->depth;
    if (bits <= 8 && bits > 0) {
      const uint32_t colours = 1u << bits;
      if (table_id == 0) {
        e.Skip(4 + 2);  // seed, flags
        // Holds the index of the last entry, not a count: 255 stands for 256 entries, hence the <=
        // in the loop.
        const uint32_t last = e.U16();
        for (uint32_t i = 0; i <= last && i < 256 && e.left() >= 8; ++i) {
          const uint32_t index = e.U16() & 0xFF;
          // Components are 16 bits wide and only the high byte is kept. They are stored blue
          // first, as the raw decoder copies them.
          const uint32_t r = e.U16() >> 8, g = e.U16() >> 8, bl = e.U16() >> 8;
          d->color_table[index][0] = uint8_t(bl), d->color_table[index][1] = uint8_t(g);
          d->color_table[index][2] = uint8_t(r);
        }
        d->has_color_table = true;
      } else {
        // No table given: a grey ramp, dark to light for grey depths and
        // light to dark (QuickTime's default order) otherwise.
        for (uint32_t i = 0; i < colours; ++i) {
          // Spreads the levels over 0 to 255: with 4 bits, i = 5 gives 5 * 255 / 15 = 85, which is
          // stored as 85 for depth 36 and as 170 for depth 4.
          const uint32_t v = i * 255 / (colours - 1);
          const uint8_t level = uint8_t(d->depth > 32 ? v : 255 - v);
          d->color_table[i][0] = d->color_table[i][1] = d->color_table[i][2] = level;
        }
        d->has_color_table = true;
      }
    }
  } else if (handler == FourCC("soun")) {
    const uint32_t version = e.U16();
    e.Skip(2 + 4);  // revision, vendor
    d->channels = e.U16();
    d->sample_bits = e.U16();
    e.Skip(2 + 2);  // compression id, packet size
    // A 16.16 fixed-point number of which only the whole part is kept: 0xAC440000 gives 44100.
    d->rate = e.U32() >> 16;
    if (version == 1) {
      d->frames_per_packet = e.U32();
      e.U32();  // bytes per packet
      d->bytes_per_frame = e.U32();
      e.U32();  // bytes per sample
    }
    if (!e.ok() && version == 0) return false;
  }
  return true;
}

// Builds the tables that the lookup functions search. Sizes come first because they give the
// sample count, which the chunk runs then use up and may lower. Sizes, chunk offsets and chunk
// runs are required; times are optional.
bool ReadSampleTable(Bytes stbl, Track *t) {
  // Sizes.
  auto stsz = Child(stbl, FourCC("stsz"));
  if (!stsz) return false;
  Version(*stsz);
  t->constant_size = stsz->U32();
  const uint32_t count = stsz->U32();
  if (!stsz->ok()) return false;
  t->samples = count;
  // A constant size of 0 means that each sample has its own entry in a table.
  if (t->constant_size == 0) {
    if (uint64_t{count} * 4 > stsz->left()) return false;
    t->sizes.resize(count);
    for (uint32_t &s : t->sizes) s = stsz->U32();
  }
  // Chunk offsets.
  std::vector<uint64_t> offsets;
  if (auto stco = Child(stbl, FourCC("stco"))) {
    Version(*stco);
    uint32_t n;
    if (!Count(*stco, 4, &n)) return false;
    offsets.resize(n);
    for (uint64_t &o : offsets) o = stco->U32();
  } else if (auto co64 = Child(stbl, FourCC("co64"))) {
    Version(*co64);
    uint32_t n;
    if (!Count(*co64, 8, &n)) return false;
    offsets.resize(n);
    for (uint64_t &o : offsets) o = co64->U64();
  } else {
    return false;
  }
  // Samples to chunks: runs of chunks with the same count.
  auto stsc = Child(stbl, FourCC("stsc"));
  if (!stsc) return false;
  Version(*stsc);
  uint32_t runs;
  if (!Count(*stsc, 12, &runs)) return false;
  std::vector<std::pair<uint32_t, uint32_t>> firsts(runs);  // first chunk (from 1), samples
  for (auto &[first, samples] : firsts) {
    first = stsc->U32();
    samples = stsc->U32();
    stsc->U32();  // description
  }
  uint64_t sample = 0;
  for (size_t r = 0; r < firsts.size() && sample < t->samples; ++r) {
    // Chunks are numbered from 1 in the file and from 0 here; a first chunk of 0 is taken as 1 so
    // that the subtraction cannot wrap.
    const uint64_t from = std::max<uint64_t>(firsts[r].first, 1) - 1;
    // A run lasts until the next one starts, the last until the chunks end. With 4 chunks, runs
    // (1, 3 samples) and (3, 2 samples) give chunks of 3, 3, 2 and 2.
    const uint64_t to = r + 1 < firsts.size() ? std::min<uint64_t>(firsts[r + 1].first - 1, offsets.size())
                                              : offsets.size();
    // Leaving out empty chunks keeps first_sample strictly rising in t->chunks, so SampleOffset's
    // search finds one clear owner.
    if (firsts[r].second == 0) continue;
    for (uint64_t c = from; c < to && sample < t->samples; ++c) {
      const uint32_t n = uint32_t(std::min<uint64_t>(firsts[r].second, t->samples - sample));
      t->chunks.push_back({offsets[c], sample, n});
      sample += n;
    }
  }
  t->samples = sample;  // only samples that lie in some chunk exist
  // With varying sizes an offset is a sum over the chunk's earlier samples, so it is worked out
  // once here: a chunk at 1000 with sizes 10, 20, 30 gives 1000, 1010, 1030. For a constant size
  // SampleOffset multiplies instead.
  if (t->constant_size == 0) {
    t->sizes.resize(sample);
    t->sample_offsets.resize(sample);
    for (const ChunkRun &c : t->chunks) {
      uint64_t at = c.offset;
      for (uint64_t k = c.first_sample; k < c.first_sample + c.samples; ++k) {
        t->sample_offsets[k] = at;
        at += t->sizes[k];
      }
    }
  }
  // Times.
  if (auto stts = Child(stbl, FourCC("stts"))) {
    Version(*stts);
    uint32_t n;
    if (!Count(*stts, 8, &n)) return false;
    uint64_t samples = 0, time = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t k = stts->U32(), delta = stts->U32();
      // An empty run would repeat a value in time_counts, which must rise strictly.
      if (k == 0) continue;
      t->time_starts.push_back(time);
      samples += k;
      time += uint64_t{k} * delta;
      // Stores the running total, not the run's own count. Runs of 3 samples at 10 and 2 at 20
      // give starts 0 and 30, counts 3 and 5, deltas 10 and 20.
      t->time_counts.push_back(samples);
      t->time_deltas.push_back(delta);
    }
  }
  return true;
}

// Reads one track; false makes ReadMoov leave it out. The handler must be known before
// ReadDescription, which chooses its layout by it.
bool ReadTrack(Bytes trak, Track *t) {
  auto tkhd = Child(trak, FourCC("tkhd"));
  auto mdia = Child(trak, FourCC("mdia"));
  if (!tkhd || !mdia) return false;
  uint32_t flags;
  const uint32_t v = Version(*tkhd, &flags);
  t->enabled = flags & 1;
  // Version 1 has 64-bit creation and modification times, so everything after them lies 8 bytes
  // further on.
  tkhd->Skip(v == 1 ? 16 : 8);
  t->id = tkhd->U32();
  // The duration, also wider in version 1, is passed over along with the layer, volume and matrix
  // fields up to the 16.16 width and height.
  tkhd->Skip(4 + (v == 1 ? 8 : 4) + 8 + 2 + 2 + 2 + 2 + 36);
  t->header_width = tkhd->U32() >> 16;
  t->header_height = tkhd->U32() >> 16;

  auto mdhd = Child(*mdia, FourCC("mdhd"));
  auto hdlr = Child(*mdia, FourCC("hdlr"));
  if (!mdhd || !hdlr) return false;
  const uint32_t mv = Version(*mdhd);
  mdhd->Skip(mv == 1 ? 16 : 8);
  t->media_scale = mdhd->U32();
  t->media_duration = mv == 1 ? mdhd->U64() : mdhd->U32();
  Version(*hdlr);
  hdlr->U32();  // component type
  t->handler = hdlr->U32();
  if (!mdhd->ok() || !hdlr->ok()) return false;

  // One edit, after an empty one or not.
  if (auto edts = Child(trak, FourCC("edts"))) {
    if (auto elst = Child(*edts, FourCC("elst"))) {
      const uint32_t ev = Version(*elst);
      uint32_t n;
      if (!Count(*elst, ev == 1 ? 20 : 12, &n)) return false;
      for (uint32_t i = 0; i < n; ++i) {
        const uint64_t duration = ev == 1 ? elst->U64() : elst->U32();
        // The 32-bit value is sign-extended through int32_t; without that, the -1 of an empty edit
        // would read as 4294967295.
        const int64_t media = ev == 1 ? int64_t(elst->U64()) : int64_t(int32_t(elst->U32()));
        elst->U32();  // rate
        if (media == -1) {
          // Empty edits delay the track, in movie time units. Entries (600, -1) and (3000, 40) add
          // 600 to edit_start and set media_start to 40; later entries are not used.
          t->edit_start += duration;
          continue;
        }
        t->media_start = media;
        break;
      }
    }
  }
  auto minf = Child(*mdia, FourCC("minf"));
  if (!minf) return false;
  auto stbl = Child(*minf, FourCC("stbl"));
  if (!stbl) return false;
  auto stsd = Child(*stbl, FourCC("stsd"));
  if (!stsd || !ReadDescription(*stsd, t->handler, &t->description)) return false;
  return ReadSampleTable(*stbl, t);
}

// 'cmov': a zlib-compressed movie atom in place of the plain one.
std::optional<std::vector<uint8_t>> Inflate(Bytes cmov, std::string *error) {
  auto dcom = Child(cmov, FourCC("dcom"));
  auto cmvd = Child(cmov, FourCC("cmvd"));
  if (!dcom || !cmvd || dcom->U32() != FourCC("zlib")) {
    *error = "Unsupported compressed movie header.";
    return std::nullopt;
  }
  const uint64_t size = cmvd->U32();
  // The stated size is checked before the buffer is allocated; 8 is the least that an atom header
  // takes.
  if (size < 8 || size > kMaxMovieAtom) {
    *error = "Damaged compressed movie header.";
    return std::nullopt;
  }
  std::vector<uint8_t> out(size);
  uLongf got = uLongf(size);
  // uncompress takes the room in got and returns the length written there, so a stream shorter
  // than stated is refused too.
  if (uncompress(out.data(), &got, cmvd->data() + cmvd->at(), uLong(cmvd->left())) != Z_OK || got != size) {
    *error = "Damaged compressed movie header.";
    return std::nullopt;
  }
  return out;
}

std::optional<Movie> ReadMoov(Bytes moov, uint64_t file_size, std::string *error, int depth = 0) {
  if (auto cmov = Child(moov, FourCC("cmov"))) {
    auto inflated = Inflate(*cmov, error);
    if (!inflated || depth > 0) return std::nullopt;
    // This view points into inflated, which must live until the inner call returns.
    Bytes all(inflated->data(), inflated->size());
    Atom a;
    if (!NextAtom(all, &a) || a.type != FourCC("moov")) {
      *error = "Damaged compressed movie header.";
      return std::nullopt;
    }
    // The raised depth ends the recursion: a compressed header inside an inflated one gives no
    // movie.
    return ReadMoov(all.Sub(a.start, a.size), file_size, error, depth + 1);
  }
  Movie m;
  m.file_size = file_size;
  auto mvhd = Child(moov, FourCC("mvhd"));
  if (!mvhd) {
    *error = "No movie header.";
    return std::nullopt;
  }
  const uint32_t v = Version(*mvhd);
  mvhd->Skip(v == 1 ? 16 : 8);
  m.time_scale = mvhd->U32();
  m.duration = v == 1 ? mvhd->U64() : mvhd->U32();
  if (!mvhd->ok()) {
    *error = "Damaged movie header.";
    return std::nullopt;
  }
  Bytes b = moov.Sub(0, moov.size());
  Atom a;
  while (NextAtom(b, &a)) {
    if (a.type != FourCC("trak")) continue;
    Track t;
    // A track that cannot be read is dropped without failing the movie, so positions in m.tracks
    // count the readable tracks only.
    if (ReadTrack(moov.Sub(a.start, a.size), &t)) m.tracks.push_back(std::move(t));
  }
  return m;
}

}  // namespace

std::optional<Movie> ReadMovieBytes(const uint8_t *bytes, uint64_t size, std::string *error) {
  Bytes file(bytes, size);
  Atom a;
  while (NextAtom(file, &a))
    if (a.type == FourCC("moov")) return ReadMoov(file.Sub(a.start, a.size), size, error);
  *error = "No movie atom.";
  return std::nullopt;
}

std::optional<Movie> ReadMovie(int fd, std::string *error) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = "Not a movie file.";
    return std::nullopt;
  }
  const uint64_t file_size = uint64_t(st.st_size);
  // Top-level atoms by their headers only: 'mdat' may be gigabytes.
  uint64_t at = 0;
  // at never passes file_size, because each step has been checked against what is left, so this
  // subtraction cannot wrap.
  while (file_size - at >= 8) {
    uint8_t h[16];
    // A plain header needs only 8 bytes, so a short read near the end of the file is accepted.
    // pread leaves the descriptor's own position alone.
    if (pread(fd, h, 16, off_t(at)) < 8) break;
    uint64_t size = uint64_t(h[0]) << 24 | uint64_t(h[1]) << 16 | uint64_t(h[2]) << 8 | h[3];
    const uint32_t type = uint32_t(h[4]) << 24 | uint32_t(h[5]) << 16 | uint32_t(h[6]) << 8 | h[7];
    uint64_t header = 8;
    if (size == 1) {
      if (file_size - at < 16) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | h[i];
      header = 16;
    } else if (size == 0) {
      size = file_size - at;
    }
    // A size of at least the header also guarantees that the loop moves forward.
    if (size < header || size > file_size - at) break;
    if (type == FourCC("moov")) {
      const uint64_t payload = size - header;
      if (payload > kMaxMovieAtom) {
        *error = "The movie header is too large.";
        return std::nullopt;
      }
      std::vector<uint8_t> bytes(payload);
      if (pread(fd, bytes.data(), payload, off_t(at + header)) != ssize_t(payload)) {
        *error = "Error reading the movie header.";
        return std::nullopt;
      }
      return ReadMoov(Bytes(bytes.data(), payload), file_size, error);
    }
    at += size;
  }
  *error = "No movie atom.";
  return std::nullopt;
}

uint64_t SampleSize(const Track &t, uint64_t sample) {
  if (sample >= t.samples) return 0;
  return t.constant_size ? t.constant_size : t.sizes[sample];
}

std::optional<uint64_t> SampleOffset(const Track &t, uint64_t sample) {
  if (sample >= t.samples) return std::nullopt;
  if (!t.constant_size) return t.sample_offsets[sample];
  // Finds the first chunk that starts after the sample; the one before it holds the sample. With
  // chunks starting at samples 0, 3 and 6, sample 4 lies in the second, one constant size past its
  // offset.
  auto c = std::upper_bound(t.chunks.begin(), t.chunks.end(), sample,
                            [](uint64_t s, const ChunkRun &r) { return s < r.first_sample; });
  if (c == t.chunks.begin()) return std::nullopt;
  --c;
  return c->offset + (sample - c->first_sample) * t.constant_size;
}

uint64_t SampleMediaTime(const Track &t, uint64_t sample) {
  if (t.time_counts.empty()) return sample;  // no times: one unit a sample
  // The counts are exclusive ends, so the run wanted is the first whose count is above the sample:
  // with counts 3 and 5, sample 3 is the first of the second run.
  auto e = std::upper_bound(t.time_counts.begin(), t.time_counts.end(), sample);
  // Samples past the timed ones go on at the last duration.
  const size_t i = e == t.time_counts.end() ? t.time_counts.size() - 1 : size_t(e - t.time_counts.begin());
  const uint64_t before = i ? t.time_counts[i - 1] : 0;
  // With starts 0 and 30, counts 3 and 5 and deltas 10 and 20, sample 4 gives 30 + (4 - 3) * 20 =
  // 50, and sample 6, past the table, gives 90.
  return t.time_starts[i] + (sample - before) * t.time_deltas[i];
}

// A time before the first sample gives sample 0 and one past the end gives the last sample. With
// no samples the result is also 0, so callers must check the count themselves.
uint64_t SampleAtMediaTime(const Track &t, uint64_t media_time) {
  if (t.samples == 0) return 0;
  // The last sample whose start is at or before the time.
  uint64_t lo = 0, hi = t.samples;  // answer in [lo, hi)
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (SampleMediaTime(t, mid) <= media_time) lo = mid;
    else hi = mid;
  }
  return lo;
}

int64_t MovieToMedia(const Movie &m, const Track &t, uint64_t movie_time) {
  if (m.time_scale == 0) return 0;
  const int64_t since = int64_t(movie_time) - int64_t(t.edit_start);
  // The product is taken in 128 bits because a 64-bit time multiplied by a 32-bit scale can
  // overflow 64. A time before the edit's start gives a negative distance here.
  const __int128 scaled = __int128(since) * t.media_scale / m.time_scale;
  return int64_t(scaled) + t.media_start;
}

int64_t MediaToMovie(const Movie &m, const Track &t, int64_t media_time) {
  if (t.media_scale == 0) return 0;
  const __int128 scaled = __int128(media_time - t.media_start) * m.time_scale;
  // Rounded up, so that a sample's start in movie time is never before it.
  const __int128 movie = (scaled + t.media_scale - 1) / t.media_scale;
  return int64_t(movie) + int64_t(t.edit_start);
}

int64_t NextSampleTime(const Movie &m, const Track &t, uint64_t after) {
  if (t.samples == 0) return -1;
  // The first sample whose start in movie time lies after `after`.
  uint64_t lo = 0, hi = t.samples;
  // hi is either a sample known to start late enough or the sample count, so ending at the count
  // means that nothing follows and the result is -1.
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (MediaToMovie(m, t, int64_t(SampleMediaTime(t, mid))) > int64_t(after)) hi = mid;
    else lo = mid + 1;
  }
  if (lo >= t.samples) return -1;
  return MediaToMovie(m, t, int64_t(SampleMediaTime(t, lo)));
}

// Returns an index into m.tracks, or -1. n counts matching tracks from 1, with 0 taken as 1;
// tracks passed over as disabled are not counted.
int FindTrack(const Movie &m, uint32_t handler, uint32_t n, bool enabled_only) {
  uint32_t seen = 0;
  for (size_t i = 0; i < m.tracks.size(); ++i) {
    const Track &t = m.tracks[i];
    if (t.handler != handler || (enabled_only && !t.enabled)) continue;
    if (++seen == std::max<uint32_t>(n, 1)) return int(i);
  }
  return -1;
}

}  // namespace kyr::qt
