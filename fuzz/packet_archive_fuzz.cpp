// Packet archives as they come from the update server or a local "-install": the reader with its
// own checks of every length, offset and name, then the whole unpacking into a private folder.
//
// The first byte chooses: bit 0 set, the rest is the archive file as downloaded (scrambled with
// the fixed key); clear, the rest is the unscrambled file and is scrambled here first, so that
// mutations reach the length field and the compressed body directly. Bit 1 also unpacks it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/packet_archive.h"
#include "formats/scramble.h"
#include "fuzz_support.h"
#include "update/unpack.h"

namespace {

constexpr char kKey[] = "r1_data.oxa";
// Small enough that a bzip2 bomb costs milliseconds, large enough for every seed.
constexpr size_t kMaxBody = size_t{16} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::PrivateFolder();
  const uint8_t mode = data[0];
  std::string archive(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((mode & 1) == 0 && !archive.empty()) scrambleBuffer(kKey, &archive[0], archive.size());
  const std::string file = archive;

  PacketArchiveContents contents;
  std::string message;
  if (ReadPacketArchive(&archive, kKey, kMaxBody, &contents, &message)) {
    fuzz::Check(contents.body_length <= kMaxBody, "body within the limit");
    const uint8_t* begin = contents.body.get();
    for (const PacketArchiveFile& f : contents.files) {
      fuzz::Check(
          f.length == 0 || (f.data >= begin && f.length <= contents.body_length &&
                            static_cast<size_t>(f.data - begin) <= contents.body_length - f.length),
          "file data inside the body");
      fuzz::Check(f.name.size() <= kMaxArchiveNameLength, "name within the limit");
    }
    std::string refused;
    checkArchiveNames(contents, &refused);
  } else {
    fuzz::Check(contents.files.empty(), "a failed read holds no files");
    fuzz::Check(!message.empty(), "a failed read says why");
  }

  if (mode & 2) {
    std::string copy = file;
    std::u16string unpack_message;
    unpackArchive(&copy, kKey, &unpack_message, "out/", kMaxBody);
    fuzz::ClearPrivateFolder();
  }
  return 0;
}
