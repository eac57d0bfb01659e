/*
 * Assembles AVI files in memory as one growing byte vector, little-endian throughout. Lists are
 * opened with a zero size and patched once their contents are in, so the vector serves both as
 * output and as the position counter. BuildAvi writes the stream headers first, then the chunks
 * round by round while noting their positions, and turns those notes into the index. The format
 * helpers make the bytes a stream plan carries as its format, and WriteBytes puts a finished file
 * on disk.
 */
#include "support/avi_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kyrtest {
namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes &o, uint32_t v) { o.push_back(uint8_t(v)), o.push_back(uint8_t(v >> 8)); }
void Put32(Bytes &o, uint32_t v) { Put16(o, v & 0xFFFF), Put16(o, v >> 16); }
// The id must have at least four characters; any beyond the fourth are dropped.
void PutId(Bytes &o, const std::string &id) { o.insert(o.end(), id.begin(), id.begin() + 4); }
void Patch32(Bytes &o, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) o[at + size_t(i)] = uint8_t(v >> (8 * i));
}
size_t OpenList(Bytes &o, const std::string &kind, const std::string &type) {
  const size_t at = o.size();
  PutId(o, kind);
  Put32(o, 0);
  PutId(o, type);
  return at;
}
// Must run before anything that follows the list is appended, since the size is taken from the
// current end. The id and the size field don't count: a list holding only its type gets size 4.
void CloseList(Bytes &o, size_t at) { Patch32(o, at + 4, uint32_t(o.size() - at - 8)); }
size_t PutChunk(Bytes &o, const std::string &id, const Bytes &data) {
  const size_t at = o.size();
  PutId(o, id);
  Put32(o, uint32_t(data.size()));
  o.insert(o.end(), data.begin(), data.end());
  // The pad byte keeps the next chunk on an even offset. It is left out of this chunk's own size
  // but counts in the enclosing list's.
  if (data.size() & 1) o.push_back(0);
  return at;
}

// Stream 1 with "dc" gives "01dc". From stream 100 on the number takes three digits and PutId
// would cut the kind short.
std::string StreamId(size_t n, const std::string &kind) {
  char s[8];
  std::snprintf(s, sizeof s, "%02zu", n);
  return std::string(s) + kind;
}

// Here `at` is the chunk header's offset from the start of the file, and `size` is the data
// without padding.
struct IndexEntry {
  std::string id;
  uint32_t flags;
  size_t at, size;
};

}  // namespace

// The first character lands in the lowest byte, so Put32 of the result writes the text in reading
// order.
uint32_t FourCc(const char *s) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

std::vector<uint8_t> BitmapFormat(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                                  const std::vector<uint8_t> &after) {
  Bytes o;
  Put32(o, 40);
  Put32(o, uint32_t(width));
  Put32(o, uint32_t(height));
  Put16(o, 1);
  Put16(o, bits);
  Put32(o, compression);
  Put32(o, 0);
  Put32(o, 0), Put32(o, 0);
  // Four bytes make one colour, so 1024 bytes give 256; with compression 3 the bytes are masks and
  // the colour count stays 0.
  Put32(o, compression == 3 ? 0 : uint32_t(after.size() / 4));
  Put32(o, 0);
  o.insert(o.end(), after.begin(), after.end());
  return o;
}

std::vector<uint8_t> PcmFormat(uint16_t channels, uint32_t rate, uint16_t bits) {
  Bytes o;
  // Bytes per sample frame: 2 channels of 16 bits give 4, and at rate 22050 the byte rate is
  // 88200.
  const uint32_t block = channels * bits / 8u;
  Put16(o, 1), Put16(o, channels), Put32(o, rate), Put32(o, rate * block), Put16(o, block), Put16(o, bits);
  return o;
}

std::vector<uint8_t> BuildAvi(const AviFilePlan &plan) {
  Bytes o;
  const size_t riff = OpenList(o, "RIFF", "AVI ");
  const size_t hdrl = OpenList(o, "LIST", "hdrl");
  Bytes avih(56, 0);
  Patch32(avih, 24, uint32_t(plan.streams.size()));
  PutChunk(o, "avih", avih);
  size_t rounds = 0;
  for (const AviStreamPlan &s : plan.streams) {
    rounds = std::max(rounds, s.chunks.size());
    const size_t strl = OpenList(o, "LIST", "strl");
    Bytes h;
    PutId(h, s.type), PutId(h, s.handler);
    Put32(h, 0), Put32(h, 0), Put32(h, 0);
    uint32_t length = s.length;
    if (!length) {
      if (s.type == "auds") {
        size_t bytes = 0;
        for (const Bytes &c : s.chunks) bytes += c.size();
        // A sample size of 0 divides by 1, leaving the length in bytes.
        length = uint32_t(bytes / (s.sample_size ? s.sample_size : 1));
      } else {
        length = uint32_t(s.chunks.size());
      }
    }
    Put32(h, s.scale), Put32(h, s.rate), Put32(h, s.start), Put32(h, length);
    Put32(h, 0), Put32(h, 0xFFFFFFFF), Put32(h, s.sample_size);
    for (int16_t v : s.frame) Put16(h, uint16_t(v));
    PutChunk(o, "strh", h);
    PutChunk(o, "strf", s.format);
    if (s.named) PutChunk(o, "strn", Bytes(s.name.begin(), s.name.end()));
    CloseList(o, strl);
  }
  CloseList(o, hdrl);
  size_t movi = OpenList(o, "LIST", "movi");
  // Relative offsets count from the 'movi' type word, so a first chunk directly in the list has
  // offset 4.
  const size_t movi_type = movi + 8;
  std::vector<IndexEntry> index;
  bool in_avix = false;
  size_t avix = 0;
  for (size_t round = 0; round < rounds; ++round) {
    if (plan.avix_from_round && round == plan.avix_from_round) {
      CloseList(o, movi);
      // The first RIFF ends with its index.
      in_avix = true;
      Bytes idx;
      for (const IndexEntry &e : index) {
        PutId(idx, e.id);
        Put32(idx, e.flags);
        Put32(idx, uint32_t(plan.index == AviIndex::kAbsolute ? e.at : e.at - movi_type));
        Put32(idx, uint32_t(e.size));
      }
      if (plan.index != AviIndex::kNone) PutChunk(o, "idx1", idx);
      CloseList(o, riff);
      avix = OpenList(o, "RIFF", "AVIX");
      movi = OpenList(o, "LIST", "movi");
    }
    const size_t rec = plan.rec_lists ? OpenList(o, "LIST", "rec ") : 0;
    for (size_t n = 0; n < plan.streams.size(); ++n) {
      const AviStreamPlan &s = plan.streams[n];
      if (round >= s.chunks.size()) continue;
      for (const AviPaletteChange &p : s.palette_changes) {
        if (p.before_chunk != round) continue;
        // The count is one byte, so a full 256 colours is stored as 0.
        Bytes d = {p.first, uint8_t(p.colours.size() == 256 ? 0 : p.colours.size()), 0, 0};
        for (const auto &c : p.colours) d.insert(d.end(), {c[0], c[1], c[2], 0});
        const size_t at = PutChunk(o, StreamId(n, "pc"), d);
        if (!in_avix) index.push_back({StreamId(n, "pc"), 0x100, at, d.size()});
      }
      const size_t at = PutChunk(o, StreamId(n, s.kind), s.chunks[round]);
      // Once any flags are given, chunks past the end of the list are not key frames.
      const bool key = s.keys.empty() || (round < s.keys.size() && s.keys[round]);
      if (!in_avix) index.push_back({StreamId(n, s.kind), key ? 0x10u : 0u, at, s.chunks[round].size()});
    }
    if (plan.rec_lists) CloseList(o, rec);
  }
  CloseList(o, movi);
  // The first RIFF was closed at the switch, so only the continuation is still open, and it gets
  // no index.
  if (in_avix) {
    CloseList(o, avix);
    return o;
  }
  if (plan.index != AviIndex::kNone) {
    Bytes idx;
    for (size_t i = 0; i < index.size(); ++i) {
      const IndexEntry &e = index[i];
      PutId(idx, e.id);
      Put32(idx, e.flags);
      uint32_t offset = uint32_t(plan.index == AviIndex::kAbsolute ? e.at : e.at - movi_type);
      // Only the middle entry is shifted: of 5 entries, the one at position 2.
      if (plan.index == AviIndex::kDamaged && i == index.size() / 2) offset += 3;
      Put32(idx, offset);
      Put32(idx, uint32_t(e.size));
    }
    PutChunk(o, "idx1", idx);
  }
  CloseList(o, riff);
  return o;
}

void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing flushes buffered data and can fail by itself, so its result counts too; it also runs
  // after a short write.
  if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + path);
}

}  // namespace kyrtest
