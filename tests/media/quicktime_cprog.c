/* A C host of libkyrutil.so: writes a two-frame QuickTime movie of 2x2 raw
   24-bit pictures and reads its frames back through the exported calls.
   Exits 0 when every pixel is as written. */
#include "tests/support/c_host.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kyrqt.h"

/* The writers below append here without a bounds check, so the whole movie has to fit in 4096
   bytes. */
static unsigned char movie[4096];
static size_t used = 0;
/* A stack of start offsets, one for each atom not yet closed. Each begin needs its end in reverse
   order. The deepest nesting here is seven, from moov down to the picture description. */
static size_t open_atoms[16];
static int depth = 0;

/* Writes big-endian, as QuickTime does. Places beyond the eighth byte are zero because shifting a
   64-bit value by 64 or more is undefined. That lets put(0, 74) fill a long run. */
static void put(unsigned long long v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) movie[used++] = (unsigned char)(i >= 8 ? 0 : v >> (8 * i));
}
static void put4cc(const char *s) {
  memcpy(movie + used, s, 4);
  used += 4;
}
static void begin(const char *type) {
  open_atoms[depth++] = used;
  /* The size isn't known yet, so four bytes are reserved for end to fill in. */
  put(0, 4);
  put4cc(type);
}
static void end(void) {
  /* The size includes the 8-byte header and all nested atoms: ftyp holds 8 bytes of content and
     gets 16. */
  const size_t start = open_atoms[--depth], size = used - start;
  for (int i = 0; i < 4; ++i) movie[start + i] = (unsigned char)(size >> (24 - 8 * i));
}

/* Pixel c of frame f, as red, green, blue. */
static unsigned char value(int f, int c) { return (unsigned char)(f * 100 + c * 9 + 1); }

static void write_movie(void) {
  begin("ftyp");
  put4cc("qt  ");
  put(0, 4);
  end();
  begin("mdat");
  /* Taken after the mdat header, so it is the file offset of the first pixel. Writing mdat before
     moov means the offset is known when the chunk table needs it. */
  const size_t first_chunk = used;
  /* The largest value is 100 + 99 + 1 = 200, so nothing wraps and all 24 bytes differ. */
  for (int f = 0; f < 2; ++f)
    for (int c = 0; c < 12; ++c) movie[used++] = value(f, c);
  end();
  begin("moov");
  begin("mvhd");
  put(0, 12);
  put(600, 4); /* time scale */
  put(40, 4);  /* duration: two frames of 20 */
  put(0x10000, 4);
  put(0x100, 2);
  put(0, 74);
  end();
  begin("trak");
  begin("tkhd");
  put(1, 4); /* enabled */
  put(0, 8);
  put(1, 4);
  put(0, 4);
  put(40, 4);
  put(0, 16 + 36);
  /* Track sizes are 16.16 fixed point, unlike the plain 16-bit sizes in the picture description. */
  put(2 << 16, 4);
  put(2 << 16, 4);
  end();
  begin("mdia");
  begin("mdhd");
  put(0, 12);
  put(600, 4);
  put(40, 4);
  put(0, 4);
  end();
  begin("hdlr");
  put(0, 4);
  put4cc("mhlr");
  put4cc("vide");
  put(0, 12);
  end();
  begin("minf");
  begin("stbl");
  begin("stsd");
  put(0, 4);
  put(1, 4);
  begin("raw ");
  put(0, 6);
  put(1, 2);
  put(0, 16);
  put(2, 2); /* width */
  put(2, 2); /* height */
  put(72 << 16, 4);
  put(72 << 16, 4);
  put(0, 4);
  put(1, 2);
  put(0, 32);
  put(24, 2);      /* depth */
  put(0xFFFF, 2);  /* no colour table */
  end();
  end();
  /* One run: 2 samples of 20 units each, matching the duration of 40 in the headers. */
  begin("stts");
  put(0, 4);
  put(1, 4);
  put(2, 4);
  put(20, 4);
  end();
  /* One run: from chunk 1 on, 2 samples a chunk with description 1. With 12 bytes a sample, frame
     1 starts at first_chunk + 12. */
  begin("stsc");
  put(0, 4);
  put(1, 4);
  put(1, 4);
  put(2, 4);
  put(1, 4);
  end();
  begin("stsz");
  put(0, 4);
  put(12, 4); /* every sample 12 bytes */
  put(2, 4);
  end();
  begin("stco");
  put(0, 4);
  put(1, 4);
  put(first_chunk, 4);
  end();
  end(); /* stbl */
  end(); /* minf */
  end(); /* mdia */
  end(); /* trak */
  end(); /* moov */
}

int main(int argc, char **argv) {
  void *lib = kyr_host_load(argc, argv);
  /* dlsym returns an untyped pointer, so the compiler can't check these signatures. They must be
     kept in step with the exports by hand. */
  QTFile *(*open_movie)(const char *, uint32_t, uint32_t) = (QTFile * (*)(const char *, uint32_t, uint32_t)) dlsym(lib, "QTFileOpen");
  int32_t (*get)(QTFile *) = (int32_t(*)(QTFile *))dlsym(lib, "QTFileGet");
  void (*close_movie)(QTFile *) = (void (*)(QTFile *))dlsym(lib, "QTFileClose");
  if (!open_movie || !get || !close_movie) {
    fprintf(stderr, "missing export\n");
    return 1;
  }
  write_movie();
  const char *tmp = getenv("TMPDIR");
  char path[256];
  /* The process id keeps test runs at the same time from sharing a file. */
  snprintf(path, sizeof path, "%s/kyrqt-cprog-%d.mov", tmp && *tmp ? tmp : "/tmp", (int)getpid());
  FILE *f = fopen(path, "wb");
  if (!f || fwrite(movie, 1, used, f) != used) return 1;
  /* Closing flushes the buffered bytes, which must be in the file before the library opens it. */
  fclose(f);
  int failures = 0;
  QTFile *q = open_movie(path, 0, 0);
  /* The depth is 32 although the movie stores 24 bits, as frames are delivered as blue, green,
     red, alpha. */
  if (!q || q->width != 2 || q->height != 2 || q->frames != 2 || q->depth != 32) {
    fprintf(stderr, "open failed or wrong record\n");
    failures++;
  } else {
    for (int frame = 0; frame < 2; ++frame) {
      get(q);
      for (int p = 0; p < 4; ++p) {
        /* Rows are found through row_bytes, so the check doesn't depend on rows being packed. */
        const unsigned char *px = q->pixels + (p / 2) * q->row_bytes + (p % 2) * 4;
        if (px[0] != value(frame, 3 * p + 2) || px[1] != value(frame, 3 * p + 1) || px[2] != value(frame, 3 * p) ||
            px[3] != 255) {
          fprintf(stderr, "frame %d pixel %d is %u %u %u %u\n", frame, p, px[0], px[1], px[2], px[3]);
          failures++;
        }
      }
    }
    close_movie(q);
  }
  remove(path);
  return failures ? 1 : 0;
}
