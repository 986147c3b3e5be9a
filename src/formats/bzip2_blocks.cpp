#include "formats/bzip2_blocks.h"

#include <bzlib.h>

#include <cstdint>
#include <limits>

#include "core/parallel.h"

namespace {

constexpr int kBlockSize100k = 9;
constexpr int kWorkFactor = 30;
// The library's fill limit of a block: 100 000 bytes per size step, less room for the longest
// run it may still append after the limit was checked.
constexpr size_t kBlockFill = 100000 * kBlockSize100k - 19;
constexpr uint64_t kEndMagic = 0x177245385090ull;  // 48 bits

// The library's one-shot compressor into a buffer of `room` bytes.
int CompressOneShot(const char* data, size_t length, size_t room, std::string* output) {
  if (length > std::numeric_limits<unsigned int>::max()) return BZ_PARAM_ERROR;
  if (room > std::numeric_limits<unsigned int>::max())
    room = std::numeric_limits<unsigned int>::max();
  output->assign(room, '\0');
  unsigned int size = static_cast<unsigned int>(room);
  const int result =
      BZ2_bzBuffToBuffCompress(room == 0 ? nullptr : &(*output)[0], &size, const_cast<char*>(data),
                               static_cast<unsigned int>(length), kBlockSize100k, 0, kWorkFactor);
  output->resize(result == BZ_OK ? size : 0);
  return result;
}

uint64_t Bits(const std::string& bytes, uint64_t position, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i, ++position) {
    const uint8_t byte = static_cast<uint8_t>(bytes[position >> 3]);
    value = (value << 1) | ((byte >> (7 - (position & 7))) & 1u);
  }
  return value;
}

// Appends bits most significant first, as the library packs them.
class BitWriter {
 public:
  explicit BitWriter(std::string* out) : out_(out) {}
  void Put(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) PutBit((value >> i) & 1u);
  }
  void Finish() {
    if (filled_ != 0) out_->push_back(static_cast<char>(current_ << (8 - filled_)));
    filled_ = 0;
    current_ = 0;
  }
  // Copies a bit run that starts on any bit into a writer at any bit, a byte at a time.
  void CopyShifted(const std::string& bytes, uint64_t position, uint64_t count) {
    while (count >= 8) {
      const unsigned shift = position & 7;
      const size_t index = position >> 3;
      unsigned byte = static_cast<uint8_t>(bytes[index]) << shift;
      if (shift != 0) byte |= static_cast<uint8_t>(bytes[index + 1]) >> (8 - shift);
      PutByte(static_cast<uint8_t>(byte));
      position += 8;
      count -= 8;
    }
    while (count-- > 0) PutBit(Bits(bytes, position++, 1));
  }

 private:
  void PutBit(unsigned bit) {
    current_ = static_cast<uint8_t>((current_ << 1) | bit);
    if (++filled_ == 8) {
      out_->push_back(static_cast<char>(current_));
      filled_ = 0;
      current_ = 0;
    }
  }
  void PutByte(uint8_t byte) {
    if (filled_ == 0) {
      out_->push_back(static_cast<char>(byte));
      return;
    }
    const unsigned keep = filled_;
    out_->push_back(static_cast<char>((current_ << (8 - keep)) | (byte >> keep)));
    current_ = static_cast<uint8_t>(byte & ((1u << keep) - 1));
  }

  std::string* out_;
  uint8_t current_ = 0;
  unsigned filled_ = 0;
};

// One block compressed as a stream of its own: where its bits lie and its checksum.
struct CompressedBlock {
  std::string stream;
  int result = BZ_OK;
  uint64_t bit_count = 0;
  uint32_t crc = 0;
};

// Finds the block's bits in a one-block stream: after the 32-bit header, before the 80-bit
// trailer and up to 7 zero bits of padding. The trailer repeats the block's checksum (a
// stream's checksum of one block is that block's), which pins the padding down.
bool LocateBlock(CompressedBlock* block) {
  const std::string& s = block->stream;
  const uint64_t total = uint64_t{s.size()} * 8;
  if (total < 32 + 48 + 32 + 80) return false;
  block->crc = static_cast<uint32_t>(Bits(s, 32 + 48, 32));
  int found = 0;
  for (uint64_t pad = 0; pad < 8; ++pad) {
    const uint64_t end = total - pad - 80;
    if (Bits(s, total - pad, static_cast<int>(pad)) != 0) continue;
    if (Bits(s, end, 48) != kEndMagic || Bits(s, end + 48, 32) != block->crc) continue;
    block->bit_count = end - 32;
    ++found;
  }
  return found == 1;
}

}  // namespace

std::vector<size_t> Bzip2BlockStarts(const unsigned char* data, size_t length) {
  std::vector<size_t> starts{0};
  size_t filled = 0;
  unsigned run_byte = 256;  // none yet
  unsigned run_length = 0;
  size_t run_start = 0;
  for (size_t i = 0; i < length; ++i) {
    if (filled >= kBlockFill) {
      // The pending run was not written into the full block: it opens the next one.
      starts.push_back(run_start);
      filled = 0;
    }
    const unsigned byte = data[i];
    if (byte != run_byte || run_length == 255) {
      if (run_byte < 256) filled += run_length < 4 ? run_length : 5;
      run_byte = byte;
      run_length = 1;
      run_start = i;
    } else {
      ++run_length;
    }
  }
  return starts;
}

int CompressBzip2(const char* data, size_t length, size_t room, unsigned workers,
                  std::string* output) {
  const std::vector<size_t> starts =
      Bzip2BlockStarts(reinterpret_cast<const unsigned char*>(data), length);
  if (starts.size() < 2 || workers == 1) return CompressOneShot(data, length, room, output);

  std::vector<CompressedBlock> blocks(starts.size());
  ParallelFor(blocks.size(), workers, [&](size_t i) {
    const size_t begin = starts[i];
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : length;
    const size_t size = end - begin;
    CompressedBlock& block = blocks[i];
    block.result = CompressOneShot(data + begin, size, size + size / 100 + 600, &block.stream);
    if (block.result == BZ_OK && !LocateBlock(&block)) block.result = BZ_SEQUENCE_ERROR;
  });

  uint64_t bits = 32 + 80;
  uint32_t combined = 0;
  for (const CompressedBlock& block : blocks) {
    // A block that could not be lifted out: the one-core compressor gives the answer instead.
    if (block.result != BZ_OK) return CompressOneShot(data, length, room, output);
    bits += block.bit_count;
    combined = ((combined << 1) | (combined >> 31)) ^ block.crc;
  }
  const uint64_t bytes = (bits + 7) / 8;
  if (bytes > room) {
    output->clear();
    return BZ_OUTBUFF_FULL;
  }
  output->clear();
  output->reserve(bytes);
  BitWriter writer(output);
  writer.Put(0x425A6800u | ('0' + kBlockSize100k), 32);
  for (CompressedBlock& block : blocks) {
    writer.CopyShifted(block.stream, 32, block.bit_count);
    std::string().swap(block.stream);
  }
  writer.Put(kEndMagic, 48);
  writer.Put(combined, 32);
  writer.Finish();
  return BZ_OK;
}
