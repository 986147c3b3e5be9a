#include "formats/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "testing/temp_folder.h"

namespace {

struct Vector {
  std::string message;
  const char* digest;
};

// FIPS 180-2 examples plus the empty message and lengths around the padding boundary.
std::vector<Vector> Vectors() {
  return {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
}

class Sha256EngineTest : public ::testing::TestWithParam<Sha256Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Sha256Engine::kAuto && !Sha256HardwareAvailable()) {
      GTEST_SKIP() << "no SHA extensions on this CPU";
    }
    sha256Hooks.engine = GetParam();
  }
  void TearDown() override { sha256Hooks = Sha256Hooks(); }
};

TEST_P(Sha256EngineTest, BufferMeetsFipsVectors) {
  for (const Vector& v : Vectors()) {
    EXPECT_EQ(hashToHex(sha256Buffer(v.message.data(), v.message.size())), v.digest)
        << v.message.size();
  }
}

TEST_P(Sha256EngineTest, PiecewiseUpdatesMatchOneShot) {
  std::string data(300, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  for (size_t split : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 200u}) {
    Sha256 context;
    context.Update(data.data(), split);
    context.Update(data.data() + split, data.size() - split);
    EXPECT_EQ(context.Finish(), sha256Buffer(data.data(), data.size())) << split;
  }
}

TEST_P(Sha256EngineTest, FileMatchesBufferAcrossPieceBoundaries) {
  testing_support::TempFolder folder;
  for (const Vector& v : Vectors()) {
    const std::string path = folder / "f.bin";
    ASSERT_TRUE(platform::WriteWholeFile(path, v.message));
    EXPECT_EQ(hashToHex(sha256File(path)), v.digest);
  }
}

// Files are read in large blocks: a length just short of, at and just past a block edge, and one
// that ends mid-way in a later block, must give the digest of the same bytes in one buffer.
TEST_P(Sha256EngineTest, FileDigestDoesNotDependOnReadBlocks) {
  testing_support::TempFolder folder;
  const size_t block = kSha256FileBlockSize;
  std::string data(2 * block + 33, '\0');
  uint32_t x = 2463534242u;
  for (char& c : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  for (size_t length : {block - 1, block, block + 1, 2 * block + 33}) {
    const std::string path = folder / "f.bin";
    ASSERT_TRUE(platform::WriteWholeFile(path, data.substr(0, length)));
    EXPECT_EQ(sha256File(path), std::optional(sha256Buffer(data.data(), length))) << length;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Sha256EngineTest,
                         ::testing::Values(Sha256Engine::kPortable, Sha256Engine::kAuto));

TEST(Sha256, MissingFileHasNoDigestAndTextZero) {
  EXPECT_FALSE(sha256File("no-such-file-anywhere.bin").has_value());
  EXPECT_EQ(hashToHex(std::nullopt), "0");
}

TEST(CombinedHash, PacketHashRules) {
  const std::string abc = hashToHex(sha256Buffer("abc", 3));
  Sha256Digest none{};
  EXPECT_EQ(hashToHex(none), std::string(64, '0'));

  Sha256Digest one{};
  combinedHash(&one, abc);
  EXPECT_EQ(hashToHex(one), abc);
  combinedHash(&one, "0");  // the text of an unreadable file changes nothing
  EXPECT_EQ(hashToHex(one), abc);
  combinedHash(&one, abc);
  EXPECT_EQ(hashToHex(one), std::string(64, '0'));

  // From digests and from texts alike; an over-long text is read only up to the 32nd byte.
  Sha256Digest from_digests{}, from_texts{};
  combinedHash(&from_digests, sha256Buffer("a", 1));
  combinedHash(&from_digests, sha256Buffer("b", 1));
  combinedHash(&from_texts, hashToHex(sha256Buffer("a", 1)) + "ffffffffffffffff");
  combinedHash(&from_texts, hashToHex(sha256Buffer("b", 1)));
  EXPECT_EQ(from_digests, from_texts);

  Sha256Digest partial{};
  combinedHash(&partial, "ff0");  // one whole pair; the odd digit is ignored
  EXPECT_EQ(hashToHex(partial), "ff" + std::string(62, '0'));
}

}  // namespace
