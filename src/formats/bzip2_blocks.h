#ifndef UPDATER_FORMATS_BZIP2_BLOCKS_H_
#define UPDATER_FORMATS_BZIP2_BLOCKS_H_

// bzip2 compression (block size 9, work factor 30) on several cores whose output is byte for
// byte that of the library's one-shot compressor on one core. A bzip2 stream is a header, blocks
// that the library compresses independently of each other (packed bit by bit, not byte-aligned)
// and a trailer with a checksum over the blocks' checksums. Where the library cuts its blocks
// depends only on the input (its first run-length stage fills each block up to a fixed count),
// so the cut points are found first, every block is compressed alone as a stream of its own on
// any core, and the blocks' bits are lifted out and joined behind one header.

#include <cstddef>
#include <string>
#include <vector>

// Where the library's compressor starts each block of `data`: offsets into it, the first 0.
// A block begins where the run of equal bytes that did not fit the previous block began.
std::vector<size_t> Bzip2BlockStarts(const unsigned char* data, size_t length);

// Compresses `data` as BZ2_bzBuffToBuffCompress(block size 9, verbosity 0, work factor 30)
// would into a buffer of `room` bytes, on up to `workers` threads (0: every core). The library's
// result code: BZ_OK with the stream in `output`, BZ_OUTBUFF_FULL when it would not fit `room`,
// or the library's failure.
int CompressBzip2(const char* data, size_t length, size_t room, unsigned workers,
                  std::string* output);

#endif  // UPDATER_FORMATS_BZIP2_BLOCKS_H_
