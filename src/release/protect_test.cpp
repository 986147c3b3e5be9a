/*
 * Round-trip tests: text protected with the fixture private key must open with the built-in public
 * key, and inputs the updater could not use must be refused.
 */
#include "release/protect.h"

#include <gtest/gtest.h>

#include <string>

#include "build_settings.h"
#include "formats/rsa.h"
#include "platform/files.h"

namespace {

PrivateKeyNumbers DevelopmentKey() {
  std::string text;
  EXPECT_TRUE(platform::ReadWholeFile(
      std::string(UPDATER_SOURCE_DIR) + "/tests/fixtures/development-private-key.txt", &text));
  PrivateKeyNumbers key;
  std::string error;
  EXPECT_TRUE(ParsePrivateKeyText(text, &key, &error)) << error;
  return key;
}

std::string Open(const std::string& data) {
  PublicKeyState public_key;
  EXPECT_EQ(ParsePublicKeyText(settings::kPublicKeyText, &public_key), 0);
  auto plain = PublicKeyTransformWith(public_key, reinterpret_cast<const uint8_t*>(data.data()),
                                      data.size());
  if (!plain) return "<nothing>";
  // The opened bytes are read up to the first zero, so test texts never contain one.
  return std::string(reinterpret_cast<const char*>(plain->data()));
}

TEST(ProtectTest, TheBuiltInKeyOpensWhatThePrivateHalfProtected) {
  PrivateKeyNumbers key = DevelopmentKey();
  // The lengths sit on piece boundaries: 126 and 127 give one piece, 128 gives two, 254 gives two
  // full pieces, and 1000 gives 8 pieces, or 1024 bytes.
  for (size_t length : {1u, 126u, 127u, 128u, 254u, 1000u}) {
    std::string plain;
    // Bytes run from 1 to 255, so no test text holds the zero byte that protection refuses.
    for (size_t i = 0; i < length; ++i) plain.push_back(static_cast<char>(1 + (i * 37) % 255));
    std::string data, error;
    ASSERT_TRUE(ProtectVersionText(key, plain, &data, &error)) << error;
    EXPECT_EQ(data.size(), (length + 126) / 127 * 128) << length;
    EXPECT_EQ(Open(data), plain) << length;
  }
}

TEST(ProtectTest, RefusesWhatTheUpdaterCouldNotOpen) {
  PrivateKeyNumbers key = DevelopmentKey();
  std::string data, error;
  EXPECT_FALSE(ProtectVersionText(key, "", &data, &error));
  EXPECT_FALSE(ProtectVersionText(key, std::string("a\0b", 3), &data, &error));
  // The last case is 256 hex digits with the top bit set. It fits the 32 words, so only the
  // 1023-bit rule rejects it.
  const std::string cases[] = {
      "n 0F\n",                                    // no d
      "d 0F\n",                                    // no n
      "n XYZ\nd 0F\n",                             // not hex
      "n0F\nd 0F\n",                               // no blank after the letter
      "n 8" + std::string(255, '0') + "\nd 0F\n",  // 1024 bits
  };
  for (const std::string& text : cases) {
    PrivateKeyNumbers parsed;
    EXPECT_FALSE(ParsePrivateKeyText(text, &parsed, &error)) << text;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
