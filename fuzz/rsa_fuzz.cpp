// The public-key side of protected version files: key texts (the build setting, or the text a
// tool or test passes in) and the transform of protected data, as the engine opens a downloaded
// version file before it parses the text.
//
// The first byte chooses: bit 0 clear, the rest is a key text, up to a zero byte, and the data
// after that byte is transformed with the key when it parses; set, the rest is a protected
// version file, opened with the built-in key and its text parsed as a version file.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "formats/rsa.h"
#include "fuzz_support.h"
#include "update/version_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const bool loaded = (loadPublicKey(), publicKeyReady());
  fuzz::Check(loaded, "built-in key loads");
  const uint8_t* rest = data + 1;
  const size_t rest_size = size - 1;

  if ((data[0] & 1) == 0) {
    const void* zero = std::memchr(rest, 0, rest_size);
    const size_t text_size = zero == nullptr ? rest_size : static_cast<const uint8_t*>(zero) - rest;
    const std::string_view text(reinterpret_cast<const char*>(rest), text_size);
    uint8_t decoded[200];
    fuzz::Check(DecodePublicKeyText(text, decoded) <= sizeof(decoded), "decoding fits");
    PublicKeyState key;
    const int result = ParsePublicKeyText(text, &key);
    fuzz::Check(result >= 0 && result <= 3, "parse result is a field number");
    fuzz::Check(key.modulusDigits >= 0 && key.modulusDigits <= 32 && key.exponentDigits >= 0 &&
                    key.exponentDigits <= 1,
                "digit counts fit the key");
    if (result == 0 && zero != nullptr) {
      const size_t data_size = rest_size - text_size - 1;
      // Two blocks reach every path of the transform; more only cost time.
      const size_t take = data_size < 256 ? data_size : 256;
      const auto plain = PublicKeyTransformWith(key, rest + text_size + 1, take);
      fuzz::Check(
          take == 0 || plain.has_value() == (key.modulusDigits != 0 && key.exponentDigits != 0),
          "a usable key transforms");
    }
    return 0;
  }

  const std::optional<std::vector<uint8_t>> plain = publicKeyTransform(rest, rest_size);
  fuzz::Check(plain.has_value() == (rest_size != 0), "the built-in key opens any data");
  if (!plain) return 0;
  fuzz::Check(plain->size() >= rest_size && plain->size() >= 127 * ((rest_size + 127) / 128) + 1,
              "room for every block");
  const char* text = reinterpret_cast<const char*>(plain->data());
  const void* end = std::memchr(text, 0, plain->size());
  parseVersionFile(
      std::string_view(text, end == nullptr ? plain->size() : static_cast<const char*>(end) - text),
      [](const std::string&) { return std::optional<Sha256Digest>(); });
  return 0;
}
