/* VexoReader: how the Vexo decoding core reads a movie that is not in
   memory. A host may supply its own constructor that fills the six slots;
   the core installs the lock hooks and the read task itself. Includable
   from C. */
#ifndef VEXOREADER_H
#define VEXOREADER_H

#include "kyrcommon.h"
#include "vexotask.h"

KYR_BEGIN_C

/* Ring reads move whole chunks of this many bytes. */
#define VEXO_READ_CHUNK 16384
/* Open flag: the source is a file descriptor (cast to a pointer) positioned
   at the movie's first byte. */
#define VEXO_OPEN_FILE_HANDLE 0x800000u

typedef struct VexoReader VexoReader;

/* offset -1 continues at the file position. Answers the bytes read. */
typedef uint32_t (*VexoReadAtFn)(VexoReader *reader, int64_t offset, void *destination, uint32_t bytes);
/* offset -1 continues at the logical position. Answers the bytes delivered;
   0 once an error was seen. */
typedef uint32_t (*VexoReadFrameFn)(VexoReader *reader, int32_t frame, int64_t offset, void *destination,
                                    uint32_t bytes);
/* The ring size the reader wants for `wanted` bytes of read-ahead. */
typedef uint32_t (*VexoBufferSizeFn)(VexoReader *reader, uint32_t wanted);
/* Hands the reader its ring (0 for none), the movie size and the simulated
   speed in bytes per second (0 for none). Answers the release hook's answer. */
typedef int32_t (*VexoSetBufferFn)(VexoReader *reader, uint8_t *ring, uint32_t ring_bytes, uint64_t movie_size,
                                   uint32_t speed);
/* One read-ahead step: bytes read into the ring, 0 when nothing was read
   (ring full, movie end, error), -1 when another thread holds the lock. */
typedef int32_t (*VexoIdleFn)(VexoReader *reader);
typedef void (*VexoCloseFn)(VexoReader *reader);

/* Lock hooks over the read task's lock. try answers nonzero when the lock was
   taken (1 when there is no task); release answers nonzero on success. */
typedef void (*VexoReaderWaitFn)(VexoReader *reader);
typedef int32_t (*VexoReaderTryFn)(VexoReader *reader);
typedef int32_t (*VexoReaderReleaseFn)(VexoReader *reader);
typedef void (*VexoReaderYieldFn)(VexoReader *reader);

/* A constructor zeroes the reader and fills the six slots; nonzero on
   success. source is a file name or, with VEXO_OPEN_FILE_HANDLE, a file
   descriptor. */
typedef int32_t (*VexoReaderConstructor)(VexoReader *reader, const void *source, uint32_t open_flags);

#define VEXO_READER_PRIVATE_WORDS 8

/* Fields that two threads touch (error, ring_reading, decoding, readable,
   fill, free_bytes and the statistics) are accessed atomically by the core. */
struct VexoReader {
  VexoReadAtFn ReadAt;
  VexoReadFrameFn ReadFrame;
  VexoBufferSizeFn BufferSize;
  VexoSetBufferFn SetBuffer;
  VexoIdleFn Idle;
  VexoCloseFn Close;
  void *owner;                    /* the Vexo record */
  int32_t error;                  /* sticky: a file read came up short */
  int32_t ring_reading;           /* 1 while Idle reads a chunk into the ring */
  uint64_t bytes_read;            /* from the file, in total */
  int32_t decoding;               /* set by the core while it decodes or advances */
  uint32_t device_time;           /* ms inside file reads */
  uint32_t frame_read_time;       /* ms inside ReadFrame */
  uint32_t idle_read_time;        /* ms of ring reads while the core was not decoding */
  uint32_t background_read_time;  /* ms of ring reads while the core was decoding */
  uint32_t ring_capacity;         /* whole chunks */
  uint32_t highest_fill;
  uint32_t readable;              /* how much the ring can still usefully hold */
  uint32_t fill;                  /* bytes waiting in the ring */
  intptr_t file;                  /* file descriptor, -1 when closed */
  uint64_t file_position;         /* movie offset the file delivers next */
  uint64_t logical_position;      /* movie offset the core asks for next */
  uint8_t *ring_read;
  uint32_t free_bytes;            /* ring bytes not holding data */
  uint8_t *ring_start;
  uint8_t *ring_end;
  uint8_t *ring_write;
  int32_t callers_handle;         /* the descriptor came from the caller: never closed here */
  uint64_t base;                  /* file offset of the movie's first byte */
  uint64_t movie_size;
  uint32_t speed;                 /* simulated bytes per second, 0 = unthrottled */
  int32_t throttle_balance;       /* ms the reads still owe the simulated speed */
  uintptr_t private_words[VEXO_READER_PRIVATE_WORDS];  /* a custom reader's own state */
  VexoReaderWaitFn wait_lock;
  VexoReaderTryFn try_lock;
  VexoReaderReleaseFn release_lock;
  VexoReaderYieldFn yield;
  VexoTask read_task;
};

KYR_END_C

#endif
