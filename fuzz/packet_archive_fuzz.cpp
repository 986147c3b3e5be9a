// Packet archives as they come from the update server or a local "-install": the reader with its
// own checks of every length, offset and name, then the whole unpacking into a private folder.
//
// The first byte chooses: bit 0 set, the rest is the archive file as downloaded (scrambled with
// the fixed key); clear, the rest is the unscrambled file and is scrambled here first, so that
// mutations reach the length field and the compressed body directly. Bit 1 also unpacks it
// when the reader took it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/packet_archive.h"
#include "formats/scramble.h"
#include "fuzz_support.h"
#include "platform/files.h"
#include "update/unpack.h"

namespace {

constexpr char kKey[] = "r1_data.oxa";
// Small enough that a bzip2 bomb costs milliseconds, large enough for every seed.
constexpr size_t kMaxBody = size_t{4} << 20;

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
  bool unpack = false;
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
    // An archive the reader or the name check refuses is refused by the unpacking too, before it
    // writes anything: only the others are worth the second decompression.
    unpack = (mode & 2) != 0 && checkArchiveNames(contents, &refused);
  } else {
    fuzz::Check(contents.files.empty(), "a failed read holds no files");
    fuzz::Check(!message.empty(), "a failed read says why");
  }

  if (unpack) {
    // The unpacking reads the archive as the reader did; only writing may fail (a name that is a
    // file and also a folder of another name).
    platform::MakeFolder("out");
    std::string copy = file;
    std::u16string unpack_message;
    if (!unpackArchive(&copy, kKey, &unpack_message, "out/", kMaxBody)) {
      const std::string why(unpack_message.begin(), unpack_message.end());
      fuzz::Check(why.find("Bad ") == std::string::npos &&
                      why.find("Decompression Error") == std::string::npos,
                  "the unpacking reads an archive as the reader does");
    }
    fuzz::ClearPrivateFolder();
  }
  return 0;
}
