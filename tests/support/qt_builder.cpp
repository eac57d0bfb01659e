/*
 * Builds a QuickTime movie in memory from a plan, as nested atoms of big-endian fields, and
 * encodes JPEG frames with libjpeg. BuildQtMovie cuts each track into chunks, lays them end to end
 * in the media data and notes where each starts; Movie turns the plan and these offsets into the
 * movie atom. Chunks and sample tables are worked out separately from the same track plan, so
 * their helpers must agree on frame size and samples per chunk. An uncompressed movie atom is
 * built twice, first for its length and then with the real offsets.
 */
#include "support/qt_builder.h"

#include <jpeglib.h>
#include <zlib.h>

#include <cstdlib>

#include <stdexcept>

namespace kyrtest {
namespace {

using Bytes = std::vector<uint8_t>;

// Most significant byte first. Places from i = 8 up are written as 0, since shifting a 64-bit
// value by 64 or more is undefined; this lets Put(e, 0, 32) fill a whole field.
void Put(Bytes &b, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(i >= 8 ? 0 : uint8_t(v >> (8 * i)));
}
// Short names are padded with spaces and long ones cut at four characters.
void Put4cc(Bytes &b, const std::string &s) {
  for (int i = 0; i < 4; ++i) b.push_back(i < int(s.size()) ? uint8_t(s[size_t(i)]) : ' ');
}
// The size counts its own 8 header bytes: a 4-byte payload gives 12.
Bytes Atom(const std::string &type, const Bytes &payload) {
  Bytes b;
  Put(b, payload.size() + 8, 4);
  Put4cc(b, type);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
// A version byte and three flag bytes, all zero.
Bytes FullHeader() { return Bytes(4, 0); }

struct Layout {
  std::vector<uint64_t> chunk_offsets;  // per track, filled by the mdat writer
};

Bytes Description(const QtTrackPlan &t) {
  Bytes e;
  Put(e, 0, 4);  // size, patched below
  Put4cc(e, t.format);
  Put(e, 0, 6);
  Put(e, 1, 2);
  if (t.handler == "vide") {
    Put(e, 0, 2 + 2 + 4 + 4 + 4);
    Put(e, t.width, 2);
    Put(e, t.height, 2);
    // 72 dots per inch in 16.16 fixed point, across and then down.
    Put(e, 72u << 16, 4);
    Put(e, 72u << 16, 4);
    Put(e, 0, 4);
    Put(e, 1, 2);
    Put(e, 0, 32);
    Put(e, t.depth, 2);
    if (t.color_table.empty()) {
      // This is -1 in 16 bits and says that no colour table follows; the 0 below says that one
      // does.
      Put(e, 0xFFFF, 2);
    } else {
      Put(e, 0, 2);
      Put(e, 0, 4);
      Put(e, 0, 2);
      // The size field holds the last index, one less than the number of entries.
      Put(e, t.color_table.size() - 1, 2);
      for (size_t i = 0; i < t.color_table.size(); ++i) {
        Put(e, i, 2);
        // Times 257 spreads 8 bits over 16: 0xFF becomes 0xFFFF and 0x80 becomes 0x8080.
        for (int c = 0; c < 3; ++c) Put(e, t.color_table[i][size_t(c)] * 257u, 2);
      }
    }
  } else {
    Put(e, 0, 2 + 2 + 4);
    Put(e, t.channels, 2);
    Put(e, t.bits, 2);
    Put(e, 0, 2 + 2);
    Put(e, uint64_t{t.rate} << 16, 4);
  }
  const uint64_t n = e.size();
  for (int i = 0; i < 4; ++i) e[size_t(i)] = uint8_t(n >> (24 - 8 * i));
  return e;
}

// Sample sizes and times of a track.
struct Samples {
  std::vector<uint32_t> sizes;  // empty: constant size 1 (sound frames)
  uint64_t count = 0;
  std::vector<std::pair<uint32_t, uint32_t>> times;  // count, delta
};

Samples TrackSamples(const QtTrackPlan &t) {
  Samples s;
  if (t.handler == "soun") {
    // Bytes in one sample frame, 4 for 16-bit stereo. Channels times bits must reach 8, or the
    // next line divides by zero.
    const uint32_t frame = t.channels * t.bits / 8;
    s.count = t.sound.size() / frame;
    s.times.push_back({uint32_t(s.count), t.sound_delta});
    return s;
  }
  s.count = t.samples.size();
  for (size_t i = 0; i < t.samples.size(); ++i) {
    s.sizes.push_back(uint32_t(t.samples[i].size()));
    // Equal neighbours are not merged, and a sample without a given duration lasts 1.
    s.times.push_back({1, i < t.durations.size() ? t.durations[i] : 1});
  }
  return s;
}

Bytes SampleTable(const QtTrackPlan &t, const QtMoviePlan &plan, const std::vector<uint64_t> &chunks) {
  const Samples s = TrackSamples(t);
  Bytes stsd = FullHeader();
  Put(stsd, 1, 4);
  const Bytes d = Description(t);
  stsd.insert(stsd.end(), d.begin(), d.end());
  Bytes stts = FullHeader();
  Put(stts, s.times.size(), 4);
  for (auto [n, delta] : s.times) Put(stts, n, 4), Put(stts, delta, 4);
  Bytes stsc = FullHeader();
  Put(stsc, 1, 4);
  // One entry, from chunk 1 on, covers all chunks. With 5 samples at 2 a chunk the last chunk
  // holds one, which shows only from the count in 'stsz'.
  Put(stsc, 1, 4);
  Put(stsc, t.samples_per_chunk, 4);
  Put(stsc, 1, 4);
  Bytes stsz = FullHeader();
  // Sound gives each frame the size 1, not its length in bytes, and no list of sizes follows.
  Put(stsz, s.sizes.empty() ? 1 : 0, 4);
  Put(stsz, s.count, 4);
  for (uint32_t size : s.sizes) Put(stsz, size, 4);
  Bytes co = FullHeader();
  Put(co, chunks.size(), 4);
  // Four bytes keep just the low 32 bits, so offsets past 4 GiB need co64.
  for (uint64_t o : chunks) Put(co, o, plan.co64 ? 8 : 4);
  return Atom("stbl", Join({Atom("stsd", stsd), Atom("stts", stts), Atom("stsc", stsc), Atom("stsz", stsz),
                            Atom(plan.co64 ? "co64" : "stco", co)}));
}

uint64_t MediaDuration(const QtTrackPlan &t) {
  uint64_t d = 0;
  for (auto [n, delta] : TrackSamples(t).times) d += uint64_t{n} * delta;
  return d;
}

Bytes Track(const QtTrackPlan &t, const QtMoviePlan &plan, uint32_t id, const std::vector<uint64_t> &chunks) {
  Bytes tkhd;
  // Written in place of FullHeader because the lowest flag bit marks the track as enabled.
  Put(tkhd, t.enabled ? 1 : 0, 4);
  Put(tkhd, 0, 8);
  Put(tkhd, id, 4);
  Put(tkhd, 0, 4);
  Put(tkhd, plan.duration, 4);
  Put(tkhd, 0, 8 + 2 + 2 + 2 + 2);
  // The identity matrix: 1.0 in 16.16 fixed point, but in 2.30 for the last element.
  const uint32_t matrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
  for (uint32_t m : matrix) Put(tkhd, m, 4);
  Put(tkhd, uint64_t{t.header_width} << 16, 4);
  Put(tkhd, uint64_t{t.header_height} << 16, 4);
  Bytes mdhd = FullHeader();
  Put(mdhd, 0, 8);
  Put(mdhd, t.media_scale, 4);
  Put(mdhd, MediaDuration(t), 4);
  Put(mdhd, 0, 4);
  Bytes hdlr = FullHeader();
  Put4cc(hdlr, "mhlr");
  Put4cc(hdlr, t.handler);
  Put(hdlr, 0, 12);
  Bytes header = Atom(t.handler == "vide" ? "vmhd" : "smhd", Bytes(t.handler == "vide" ? 12 : 8, 0));
  Bytes minf = Atom("minf", Join({header, SampleTable(t, plan, chunks)}));
  Bytes mdia = Atom("mdia", Join({Atom("mdhd", mdhd), Atom("hdlr", hdlr), minf}));
  Bytes parts = Atom("tkhd", tkhd);
  // An empty edit has media time -1 and delays the track. The edit after it shows the media from
  // media_start, or from 0 when that is negative, at rate 1.0.
  if (t.empty_edit || t.media_start >= 0) {
    Bytes elst = FullHeader();
    Put(elst, t.empty_edit ? 2 : 1, 4);
    if (t.empty_edit) {
      Put(elst, t.empty_edit, 4);
      Put(elst, 0xFFFFFFFFu, 4);
      Put(elst, 0x10000, 4);
    }
    Put(elst, plan.duration, 4);
    Put(elst, uint32_t(std::max<int64_t>(t.media_start, 0)), 4);
    Put(elst, 0x10000, 4);
    parts = Join({parts, Atom("edts", Atom("elst", elst))});
  }
  return Atom("trak", Join({parts, mdia}));
}

// Chunks of a track as byte strings.
std::vector<Bytes> TrackChunks(const QtTrackPlan &t) {
  std::vector<Bytes> chunks;
  // At least 1, or the loops below would not advance.
  const size_t per = std::max<uint32_t>(t.samples_per_chunk, 1);
  if (t.handler == "soun") {
    const size_t frame = t.channels * t.bits / 8, bytes = per * frame;
    for (size_t at = 0; at < t.sound.size(); at += bytes)
      chunks.emplace_back(t.sound.begin() + long(at), t.sound.begin() + long(std::min(t.sound.size(), at + bytes)));
    return chunks;
  }
  for (size_t i = 0; i < t.samples.size(); i += per) {
    Bytes c;
    for (size_t k = i; k < std::min(t.samples.size(), i + per); ++k)
      c.insert(c.end(), t.samples[k].begin(), t.samples[k].end());
    chunks.push_back(c);
  }
  return chunks;
}

Bytes Movie(const QtMoviePlan &plan, const std::vector<std::vector<uint64_t>> &offsets) {
  Bytes mvhd = FullHeader();
  Put(mvhd, 0, 8);
  Put(mvhd, plan.time_scale, 4);
  Put(mvhd, plan.duration, 4);
  // Rate 1.0 in 16.16 fixed point, then volume 1.0 in 8.8.
  Put(mvhd, 0x10000, 4);
  Put(mvhd, 0x100, 2);
  Put(mvhd, 0, 10 + 36 + 24 + 4);
  Bytes traks;
  for (size_t i = 0; i < plan.tracks.size(); ++i) {
    const Bytes t = Track(plan.tracks[i], plan, uint32_t(i + 1), offsets[i]);
    traks.insert(traks.end(), t.begin(), t.end());
  }
  Bytes moov = Atom("moov", Join({Atom("mvhd", mvhd), traks}));
  if (!plan.compressed) return moov;
  // The whole atom is packed, header included. compressBound gives room for the worst case;
  // compress then sets packed_size to the real length, to which the buffer is cut.
  uLongf packed_size = compressBound(uLong(moov.size()));
  Bytes packed(packed_size);
  if (compress(packed.data(), &packed_size, moov.data(), uLong(moov.size())) != Z_OK)
    throw std::runtime_error("compress");
  packed.resize(packed_size);
  Bytes dcom;
  Put4cc(dcom, "zlib");
  Bytes cmvd;
  Put(cmvd, moov.size(), 4);
  cmvd.insert(cmvd.end(), packed.begin(), packed.end());
  return Atom("moov", Atom("cmov", Join({Atom("dcom", dcom), Atom("cmvd", cmvd)})));
}

}  // namespace

std::vector<uint8_t> BuildQtMovie(const QtMoviePlan &given) {
  QtMoviePlan plan = given;
  // A duration of 0 is replaced by that of the longest track in movie units, rounded down: 900
  // media units at scale 600 become 1500 at time scale 1000.
  if (plan.duration == 0) {
    for (const QtTrackPlan &t : plan.tracks)
      plan.duration = std::max<uint64_t>(plan.duration, MediaDuration(t) * plan.time_scale / t.media_scale);
  }
  // The movie atom's size does not depend on where the chunks go, so a first
  // pass with zero offsets tells where 'mdat' starts when it comes second.
  std::vector<std::vector<Bytes>> chunks;
  std::vector<std::vector<uint64_t>> offsets;
  for (const QtTrackPlan &t : plan.tracks) {
    chunks.push_back(TrackChunks(t));
    offsets.emplace_back(chunks.back().size(), 0);
  }
  const Bytes ftyp = Atom("ftyp", Join({Bytes{'q', 't', ' ', ' '}, Bytes(4, 0), Bytes{'q', 't', ' ', ' '}}));
  // A compressed atom's length can change with the offsets inside it, so none is taken here and
  // such an atom has to go last.
  const uint64_t moov_size = plan.compressed ? 0 : Movie(plan, offsets).size();
  const uint64_t mdat_header = plan.large_data ? 16 : 8;
  // File position of the first chunk byte. 'ftyp' takes 20 bytes, so with 'mdat' next and a short
  // header this is 28.
  uint64_t at = ftyp.size() + (plan.movie_first ? moov_size : 0) + mdat_header;
  Bytes data;
  for (size_t t = 0; t < chunks.size(); ++t) {
    for (size_t c = 0; c < chunks[t].size(); ++c) {
      // The size before the append is where this chunk starts. Tracks follow one another whole,
      // not interleaved.
      offsets[t][c] = at + data.size();
      data.insert(data.end(), chunks[t][c].begin(), chunks[t][c].end());
    }
  }
  Bytes mdat;
  if (plan.large_data) {
    // A 32-bit size of 1 announces a 64-bit size after the type, which counts all 16 header bytes.
    Put(mdat, 1, 4);
    Put4cc(mdat, "mdat");
    Put(mdat, data.size() + 16, 8);
  } else {
    Put(mdat, data.size() + 8, 4);
    Put4cc(mdat, "mdat");
  }
  mdat.insert(mdat.end(), data.begin(), data.end());
  const Bytes moov = Movie(plan, offsets);
  if (plan.compressed && plan.movie_first) throw std::runtime_error("a compressed movie atom goes last here");
  return plan.movie_first ? Join({ftyp, moov, mdat}) : Join({ftyp, mdat, moov});
}

std::vector<uint8_t> EncodeJpegRgb(const std::vector<uint8_t> &rgb, uint32_t width, uint32_t height,
                                   int quality) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The standard handler exits the process on a fatal error, so no such failure returns to the
  // caller.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char *out = nullptr;
  unsigned long size = 0;
  // libjpeg allocates and grows this buffer. out and size are final after jpeg_finish_compress,
  // and jpeg_destroy_compress does not release the buffer, hence the free at the end.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so they come after it, and before the quality,
  // whose tables they would overwrite.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < height) {
    // The library's row type is not const, though the pixels are just read. rgb must hold width *
    // height * 3 bytes.
    JSAMPROW row = const_cast<uint8_t *>(&rgb[size_t{c.next_scanline} * width * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> b(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return b;
}

}  // namespace kyrtest
