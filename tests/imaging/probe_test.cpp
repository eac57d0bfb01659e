// What the probes report, what they refuse, and damaged, cut-short and
// oversized files.
#include "tests/imaging/golden.h"
#include "tests/imaging/image_fixture.h"

namespace {

using namespace kyrtest;

// A 33 x 17 picture written by a writer.
std::string Written(const TempDir &dir, const std::string &name, int32_t depth, bool grey,
                    int32_t (*write)(const char *, const ImageDescriptor *), int32_t w = 33, int32_t h = 17) {
  Image src(w, h, depth);
  // The seed is the length of the name, so the contents repeat on each run, and names of equal
  // length share a seed.
  Fill(src, uint32_t(name.size()), grey);
  const std::string path = dir.File(name);
  // A failed write is recorded but the path is still returned, so the caller goes on and its own
  // checks fail too.
  EXPECT_EQ(write(path.c_str(), &src.d), KYRIMAGE_OK) << name;
  return path;
}

// Fixes the quality at 95 so that the JPEG writer has the same signature as the others and fits
// the tables below.
int32_t Jpeg95(const char *n, const ImageDescriptor *d) { return writejpg(n, d, 95); }

TEST(ImageProbe, ReportsTheStoredLayout) {
  TempDir dir;
  struct Row {
    const char *file;
    const Format &format;
    int32_t depth;
    bool grey;
    int32_t (*write)(const char *, const ImageDescriptor *);
    ImageInfo want;
  };
  // The rows pick writers by position, so reordering kWriters means changing the indexes here and
  // in the damage tables.
  const auto &w = kWriters;  // bmp, bmp_rle8, tga, tga_rle, tif, tif_lzw, pcx, gif, png, png_interlaced
  // Compression is each format's own code: TIFF has 1 for none and 5 for LZW, TGA gives its image
  // type, such as 10 or 11. Photometric follows TIFF's numbers for all formats: 1 grey, 2 RGB, 3
  // palette, 6 YCbCr. The two are checked apart because grey and palette files share the same
  // depth.
  const Row rows[] = {
      {"a.bmp", kBmp, 8, false, w[0].write, {33, 17, 8, 0, 0, 1, 3}},
      {"b.bmp", kBmp, 8, false, w[1].write, {33, 17, 8, 0, 1, 1, 3}},
      {"c.bmp", kBmp, 24, false, w[0].write, {33, 17, 24, 0, 0, 3, 2}},
      {"a.tga", kTga, 8, false, w[2].write, {33, 17, 8, 0, 1, 1, 3}},
      {"b.tga", kTga, 8, true, w[3].write, {33, 17, 8, 0, 11, 1, 1}},
      {"c.tga", kTga, 24, false, w[3].write, {33, 17, 24, 0, 10, 3, 2}},
      {"a.tif", kTif, 8, false, w[5].write, {33, 17, 8, 0, 5, 1, 3}},
      {"b.tif", kTif, 8, true, w[4].write, {33, 17, 8, 0, 1, 1, 1}},
      {"c.tif", kTif, 24, false, w[4].write, {33, 17, 24, 0, 1, 3, 2}},
      {"a.pcx", kPcx, 8, false, w[6].write, {33, 17, 8, 0, 1, 1, 3}},
      {"b.pcx", kPcx, 24, false, w[6].write, {33, 17, 24, 0, 1, 3, 2}},
      {"a.gif", kGif, 8, false, w[7].write, {33, 17, 8, 0, 0, 1, 3}},
      {"a.png", kPng, 8, false, w[8].write, {33, 17, 8, 0, 0, 1, 3}},
      {"b.png", kPng, 8, true, w[9].write, {33, 17, 8, 0, 0, 1, 1}},
      {"c.png", kPng, 24, false, w[8].write, {33, 17, 24, 0, 0, 3, 2}},
      {"a.jpg", kJpg, 24, false, Jpeg95, {33, 17, 24, 0, 0, 3, 6}},
      {"b.jpg", kJpg, 8, true, Jpeg95, {33, 17, 8, 0, 0, 1, 1}},
  };
  for (const Row &r : rows) {
    const std::string path = Written(dir, r.file, r.depth, r.grey, r.write);
    ImageInfo got{};
    ASSERT_EQ(r.format.probe(path.c_str(), &got), KYRIMAGE_OK) << r.file;
    // Comparing the fields as one list makes a failure print all seven values, got and wanted,
    // side by side.
    EXPECT_EQ(std::vector<int32_t>({got.width, got.height, got.bits, got.alphabits, got.compression, got.samples, got.photometric}),
              std::vector<int32_t>({r.want.width, r.want.height, r.want.bits, r.want.alphabits, r.want.compression,
                                    r.want.samples, r.want.photometric}))
        << r.file;
  }
}

// Files of every format, as each writer makes them, plus the headers of the
// movie and sound formats tried around the stills.
std::vector<std::pair<std::string, const Format *>> EveryFormat(const TempDir &dir) {
  std::vector<std::pair<std::string, const Format *>> files;
  // The counter makes each name unique; without it the depths and sizes of one format would
  // overwrite each other.
  int n = 0;
  for (const Writer &writer : kWriters)
    for (int32_t depth : {8, 24})
      for (const auto &[w, h] : {std::pair{1, 1}, {3, 5}, {33, 17}}) {
        // GIF holds at most 8 bits a pixel, so it has no 24-bit file. The load function identifies
        // the format, whichever writer is used.
        if (depth == 24 && writer.format.load == loadgif) continue;
        files.push_back({Written(dir, std::to_string(n++) + "." + writer.format.name, depth, false, writer.write, w, h), &writer.format});
      }
  files.push_back({Written(dir, "j8.jpg", 8, true, Jpeg95), &kJpg});
  files.push_back({Written(dir, "j24.jpg", 24, false, Jpeg95), &kJpg});
  using golden::Bytes;
  // These go in with a null owner, which means that every probe must refuse them. They are only
  // openings of files, enough for a probe that looks at the first bytes.
  const std::pair<const char *, Bytes> others[] = {
      {"avi", Bytes{'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'A', 'V', 'I', ' ', 'L', 'I', 'S', 'T', 0x10, 2, 0, 0, 'h', 'd', 'r', 'l',
                    'a', 'v', 'i', 'h', 0x38, 0, 0, 0}},
      {"wav", Bytes{'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
                    0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0}},
      {"mov", Bytes{0, 0, 0, 0x14, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0, 0, 2, 0, 'q', 't', ' ', ' ', 0, 0, 0, 8,
                    'm', 'o', 'o', 'v'}},
      {"mov2", Bytes{0, 0, 2, 0x10, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 0, 0x18, 0, 0, 0, 0x40, 0, 0x30, 0}},
      {"flc", Bytes{0x80, 0, 0, 0, 0x12, 0xAF, 1, 0, 0x40, 1, 0xC8, 0, 8, 0, 3, 0, 5, 0, 0, 0}},
      {"raw", Bytes{'R', 'A', 'W', 'B', 1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4}},
  };
  for (const auto &[name, bytes] : others) {
    WriteBytes(dir.File(name), bytes);
    files.push_back({dir.File(name), nullptr});
  }
  return files;
}

TEST(ImageProbe, EachProbeTakesOnlyItsOwnFormatAndTgaIsStrict) {
  TempDir dir;
  for (const auto &[path, own] : EveryFormat(dir)) {
    for (const Format &f : kFormats) {
      ImageInfo info;
      const int32_t got = f.probe(path.c_str(), &info);
      // A probe counts as the owner if it is the same entry or shares the same function, as two
      // entries for one format may. The null test comes first because the movie and sound files
      // have no owner. TGA is the hard one: it has no signature at its start, so its probe has to
      // judge by the header fields.
      if (&f == own || (own && f.probe == own->probe))
        EXPECT_EQ(got, KYRIMAGE_OK) << f.name << " " << path;
      else
        EXPECT_NE(got, KYRIMAGE_OK) << f.name << " took " << path;
    }
  }
}

TEST(ImageProbe, MissingFilesAndBadArguments) {
  TempDir dir;
  const std::string missing = dir.File("missing");
  for (const Format &f : kFormats) {
    ImageInfo info;
    // A missing file has its own code, the same for probing and loading. For a null path only
    // failure is required, not a particular code.
    EXPECT_EQ(f.probe(missing.c_str(), &info), KYRIMAGE_ERR_OPEN) << f.name;
    EXPECT_NE(f.probe(nullptr, &info), KYRIMAGE_OK) << f.name;
    Image img(4, 4, 8);
    EXPECT_EQ(f.load(missing.c_str(), &img.d), KYRIMAGE_ERR_OPEN) << f.name;
  }
  // The file is good and readable, so the null result pointer is the only thing left to refuse.
  const std::string bmp = Written(dir, "a.bmp", 8, false, kWriters[0].write);
  EXPECT_EQ(bmpinfo(bmp.c_str(), nullptr), KYRIMAGE_ERR_ARGUMENT);
}

TEST(ImageLoad, ImagesThatDoNotFitAreRefused) {
  TempDir dir;
  for (const Writer &writer : kWriters) {
    const std::string path = Written(dir, std::string("fit.") + writer.format.name, 8, false, writer.write);
    SCOPED_TRACE(writer.name);
    // Each target is wrong in one way: a column too few, a row too few, or 24 bits for an 8-bit
    // file. The 33 x 17 size comes from Written's defaults.
    Image narrow(32, 17, 8), short_(33, 16, 8), deep(33, 17, 24);
    EXPECT_EQ(writer.format.load(path.c_str(), &narrow.d), KYRIMAGE_ERR_FIT);
    EXPECT_EQ(writer.format.load(path.c_str(), &short_.d), KYRIMAGE_ERR_FIT);
    EXPECT_EQ(writer.format.load(path.c_str(), &deep.d), KYRIMAGE_ERR_FIT);
    EXPECT_NE(writer.format.load(path.c_str(), nullptr), KYRIMAGE_OK);
    // A zeroed descriptor has no size and no pixels. Unlike the null one it can be read, so the
    // loader has to check its contents.
    ImageDescriptor empty{};
    EXPECT_NE(writer.format.load(path.c_str(), &empty), KYRIMAGE_OK);
  }
}

TEST(ImageLoad, CutShortOrDamagedFilesGiveAnErrorCode) {
  TempDir dir;
  std::vector<std::pair<std::string, const Format *>> files;
  for (const Writer &writer : kWriters)
    for (int32_t depth : {8, 24}) {
      if (depth == 24 && writer.format.load == loadgif) continue;
      // The writer's name is part of the file name, so two writers of one format, such as bmp and
      // bmp_rle8, do not overwrite each other.
      files.push_back({Written(dir, std::string(writer.name) + std::to_string(depth) + "." + writer.format.name, depth, false,
                               writer.write),
                       &writer.format});
    }
  files.push_back({Written(dir, "q.jpg", 24, false, Jpeg95), &kJpg});
  files.push_back({Written(dir, "g.jpg", 8, true, Jpeg95), &kJpg});
  const std::string cut = dir.File("cut");
  for (const auto &[path, format] : files) {
    const golden::Bytes whole = ReadBytes(path);
    ImageInfo info;
    ASSERT_EQ(format->probe(path.c_str(), &info), KYRIMAGE_OK);
    // A GIF is read only to its first image, so its last byte (the trailer)
    // is never missed.
    std::vector<size_t> sizes = {0, 10, whole.size() / 2};
    // The other formats must notice even one missing byte at the end.
    if (format->load != loadgif) sizes.push_back(whole.size() - 1);
    for (size_t size : sizes) {
      WriteBytes(cut, golden::Bytes(whole.begin(), whole.begin() + ptrdiff_t(size)));
      // The size and depth come from the whole file, with a column to spare. The target always
      // fits, so the error can only come from the missing data.
      Image img(info.width + 1, info.height, info.bits <= 8 ? 8 : 24);
      EXPECT_NE(format->load(cut.c_str(), &img.d), KYRIMAGE_OK) << path << " cut to " << size;
    }
  }
}

TEST(ImageLoad, DamagedHeadersGiveAnErrorCode) {
  TempDir dir;
  struct Damage {
    const char *what;
    const Format &format;
    int32_t (*write)(const char *, const ImageDescriptor *);
    // Position in the file as written, from its start. One byte is replaced there, and the rest
    // stays valid.
    size_t offset;
    uint8_t value;
  };
  // In fields of several bytes the changed byte is a high one. In a BMP, byte 15 makes the header
  // size at least 0x7F00, and byte 13 puts the pixels at 0x70000000 or beyond, far past the end.
  // PNG byte 29 is the first of the header's checksum: 8 of signature, 8 of chunk start and 13 of
  // data come before it.
  const Damage damages[] = {
      {"bmp bit count", kBmp, kWriters[0].write, 28, 7},
      {"bmp compression", kBmp, kWriters[0].write, 30, 9},
      {"bmp header size", kBmp, kWriters[0].write, 15, 0x7F},
      {"bmp pixel offset past the end", kBmp, kWriters[0].write, 13, 0x70},
      {"bmp rle8 end code", kBmp, kWriters[1].write, 0, 0},  // patched below: the last code
      {"pcx maker", kPcx, kWriters[6].write, 0, 0x0B},
      {"pcx planes", kPcx, kWriters[6].write, 65, 2},
      {"pcx line bytes", kPcx, kWriters[6].write, 66, 1},
      {"pcx palette marker", kPcx, kWriters[6].write, 0, 0x0D},  // patched below
      {"tga type", kTga, kWriters[3].write, 2, 5},
      {"tga depth", kTga, kWriters[3].write, 16, 12},
      {"tga map entry size", kTga, kWriters[3].write, 7, 20},
      {"png header crc", kPng, kWriters[8].write, 29, 0x55},
      {"png signature", kPng, kWriters[8].write, 1, 'Q'},
      {"tif byte order", kTif, kWriters[4].write, 0, 'X'},
      {"tif directory offset", kTif, kWriters[4].write, 7, 0x7F},
      {"gif signature", kGif, kWriters[7].write, 0, 'J'},
      {"gif code size", kGif, kWriters[7].write, 0, 0},  // patched below: the LZW minimum code size
      {"jpg start marker", kJpg, Jpeg95, 1, 0xD9},
  };
  for (const Damage &d : damages) {
    const std::string path = Written(dir, std::string("dmg.") + d.format.name, 8, false, d.write);
    golden::Bytes bytes = ReadBytes(path);
    size_t at = d.offset;
    uint8_t value = d.value;
    const std::string what = d.what;
    // An RLE8 picture ends with the pair 0, 1. Changing the last byte to 0 makes it an end of
    // line, so the data runs out without an end.
    if (what == "bmp rle8 end code") at = bytes.size() - 1, value = 0;
    // The palette closes the file: 768 bytes of colours with one marker byte before them, hence
    // 769 from the end.
    if (what == "pcx palette marker") at = bytes.size() - 769;
    // Before the code size come 13 bytes of signature and screen description, 768 of colour map
    // and 10 of image description, which puts it at 791. GIF pixels need at most 8 bits, so 12 is
    // out of range.
    if (what == "gif code size") at = 13 + 768 + 10, value = 12;
    // at() throws if a position lies outside the file, so a writer whose layout changed fails the
    // test instead of damaging memory.
    bytes.at(at) = value;
    WriteBytes(path, bytes);
    Image img(34, 17, 8);
    EXPECT_NE(d.format.load(path.c_str(), &img.d), KYRIMAGE_OK) << d.what;
  }
}

// A header that claims more than the cap is refused before anything is
// allocated for it: the loaders answer "too big" even into a 1 x 1 image.
TEST(ImageLoad, PicturesAboveTheCapAreRefusedUpFront) {
  TempDir dir;
  // Both helpers write only the low 16 bits. 20000 is 0x4E20, stored as 4E 20 by be16 and 20 4E by
  // le16.
  auto be16 = [](golden::Bytes &b, size_t at, uint32_t v) { b.at(at) = uint8_t(v >> 8), b.at(at + 1) = uint8_t(v); };
  auto le16 = [](golden::Bytes &b, size_t at, uint32_t v) { b.at(at) = uint8_t(v), b.at(at + 1) = uint8_t(v >> 8); };
  struct Huge {
    const char *what;
    const Format &format;
    int32_t (*write)(const char *, const ImageDescriptor *);
    std::function<void(golden::Bytes &)> patch;
  };
  // The patches change the sizes and leave the small pixel data alone. 16385 x 1 has few pixels,
  // so it shows that one long side is enough to be refused. PCX stores the last column and row, so
  // 19999 stands for 20000, and its bytes per line are raised to match.
  const Huge huge[] = {
      {"bmp 20000 x 20000", kBmp, kWriters[0].write, [&](golden::Bytes &b) { le16(b, 18, 20000), le16(b, 22, 20000); }},
      {"bmp 16385 x 1", kBmp, kWriters[0].write, [&](golden::Bytes &b) { le16(b, 18, 16385), le16(b, 22, 1); }},
      {"pcx 20000 x 20000", kPcx, kWriters[6].write, [&](golden::Bytes &b) { le16(b, 8, 19999), le16(b, 10, 19999), le16(b, 66, 20000); }},
      {"tga 20000 x 20000", kTga, kWriters[3].write, [&](golden::Bytes &b) { le16(b, 12, 20000), le16(b, 14, 20000); }},
      {"png 20000 x 20000", kPng, kWriters[8].write, [&](golden::Bytes &b) { be16(b, 18, 20000), be16(b, 22, 20000); }},
      {"gif 20000 x 20000", kGif, kWriters[7].write, [&](golden::Bytes &b) { le16(b, 6, 20000), le16(b, 8, 20000); }},
      {"jpg 60000 x 60000", kJpg, Jpeg95, [&](golden::Bytes &b) {
         // The frame header has no fixed place, so the loop looks for its marker, starting after
         // the two-byte start marker. The bound keeps the last byte written, i + 8, inside the
         // file.
         for (size_t i = 2; i + 8 < b.size(); ++i)
           if (b[i] == 0xFF && b[i + 1] == 0xC0) {
             // After the marker come two bytes of length and one of precision, so the height is at
             // i + 5 and the width at i + 7.
             be16(b, i + 5, 60000), be16(b, i + 7, 60000);
             break;
           }
       }},
      {"tif 20000 x 20000", kTif, kWriters[4].write, [&](golden::Bytes &b) {
         // Bytes 4 to 7 hold the directory's position, low byte first. The directory is a two-byte
         // count followed by entries of 12 bytes: with the directory at 8, entry 1 starts at 8 + 2
         // + 12 = 22.
         const size_t ifd = b[4] | b[5] << 8 | b[6] << 16 | size_t(b[7]) << 24;
         for (size_t e = 0; e < size_t(b[ifd] | b[ifd + 1] << 8); ++e) {
           const size_t at = ifd + 2 + 12 * e;
           const uint32_t tag = b[at] | b[at + 1] << 8;
           // Tags 256 and 257 are width and height. The type becomes 4, a 32-bit number, so that
           // all four value bytes count: 20 4E 00 00 is 20000.
           if (tag == 256 || tag == 257) le16(b, at + 2, 4), b[at + 8] = 0x20, b[at + 9] = 0x4E, b[at + 10] = b[at + 11] = 0;
         }
       }},
  };
  {
    // Thousands of samples a pixel: no picture the kit reads.
    const std::string path = Written(dir, "samples.tif", 8, true, kWriters[4].write);
    golden::Bytes b = ReadBytes(path);
    const size_t ifd = b[4] | b[5] << 8 | b[6] << 16 | size_t(b[7]) << 24;
    // Tag 277, samples per pixel, is 0x115 and so appears as the bytes 15 01. Its value sits 8
    // bytes into the entry.
    for (size_t e = 0; e < size_t(b[ifd] | b[ifd + 1] << 8); ++e)
      if (b[ifd + 2 + 12 * e] == 0x15 && b[ifd + 3 + 12 * e] == 1) le16(b, ifd + 2 + 12 * e + 8, 4097);
    WriteBytes(path, b);
    ImageInfo info;
    // The picture is still 33 x 17, so the answer is "unsupported" and not "too big".
    EXPECT_EQ(tiffinfo(path.c_str(), &info), KYRIMAGE_ERR_UNSUPPORTED);
  }
  for (const Huge &h : huge) {
    const std::string path = Written(dir, std::string("huge.") + h.format.name, 8, false, h.write);
    golden::Bytes bytes = ReadBytes(path);
    h.patch(bytes);
    WriteBytes(path, bytes);
    ImageInfo info;
    EXPECT_EQ(h.format.probe(path.c_str(), &info), KYRIMAGE_ERR_TOO_BIG) << h.what;
    // The target is too small for any of these pictures, so a loader that checked the fit before
    // the cap would return KYRIMAGE_ERR_FIT and fail here.
    Image tiny(1, 1, 8);
    EXPECT_EQ(h.format.load(path.c_str(), &tiny.d), KYRIMAGE_ERR_TOO_BIG) << h.what;
  }
}

}  // namespace
