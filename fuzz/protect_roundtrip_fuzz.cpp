// The publisher's protection of a version text and the updater's opening of it are inverses for
// every text the publisher accepts (not empty, no zero byte): a check of the big-number
// arithmetic on both sides, with the development key pair. Slow by nature (each block costs a
// full private-key exponentiation), hence a target of its own.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "formats/rsa.h"
#include "fuzz_support.h"
#include "platform/files.h"
#include "release/protect.h"

namespace {

PrivateKeyNumbers DevelopmentKey() {
  std::string text;
  PrivateKeyNumbers key;
  std::string error;
  fuzz::Check(platform::ReadWholeFile(
                  UPDATER_SOURCE_DIR "/tests/fixtures/development-private-key.txt", &text) &&
                  ParsePrivateKeyText(text, &key, &error),
              "the development key's private half reads");
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const PrivateKeyNumbers private_key = DevelopmentKey();
  static const bool loaded = (loadPublicKey(), publicKeyReady());
  fuzz::Check(loaded, "built-in key loads");
  // Two blocks cover the step from one block to the next.
  const std::string plain(reinterpret_cast<const char*>(data), size < 254 ? size : 254);
  std::string protected_text;
  std::string error;
  if (!ProtectVersionText(private_key, plain, &protected_text, &error)) {
    fuzz::Check(plain.empty() || plain.find('\0') != std::string::npos,
                "every text without a zero byte is protected");
    return 0;
  }
  const auto opened = publicKeyTransform(reinterpret_cast<const uint8_t*>(protected_text.data()),
                                         protected_text.size());
  fuzz::Check(opened.has_value() && opened->size() > plain.size() &&
                  std::memcmp(opened->data(), plain.data(), plain.size()) == 0 &&
                  (*opened)[plain.size()] == 0,
              "a protected text opens to itself and its terminating zero");
  return 0;
}
