// Cross-checks of the hand-written digests and big-number arithmetic against OpenSSL's libcrypto
// on random inputs. Native builds only (OpenSSL is not part of the Windows builds).

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "formats/md5.h"
#include "formats/rsa.h"
#include "formats/sha256.h"

namespace {

std::string RandomBytes(std::mt19937& rng, size_t length) {
  std::string data(length, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  return data;
}

std::vector<uint8_t> OpensslDigest(const EVP_MD* md, const std::string& data) {
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr), 1);
  out.resize(size);
  return out;
}

TEST(FormatsAgainstOpenssl, Sha256BothEnginesAndMd5) {
  std::mt19937 rng(20261215);
  for (int i = 0; i < 300; ++i) {
    const std::string data = RandomBytes(rng, rng() % (i < 200 ? 300 : 20000));
    const std::vector<uint8_t> sha = OpensslDigest(EVP_sha256(), data);
    for (Sha256Engine engine : {Sha256Engine::kPortable, Sha256Engine::kAuto}) {
      sha256Hooks.engine = engine;
      const Sha256Digest digest = sha256Buffer(data.data(), data.size());
      ASSERT_EQ(std::vector<uint8_t>(digest.begin(), digest.end()), sha) << data.size();
    }
    uint8_t md5[16];
    md5Buffer(data.data(), data.size(), md5);
    ASSERT_EQ(std::vector<uint8_t>(md5, md5 + 16), OpensslDigest(EVP_md5(), data)) << data.size();
  }
  sha256Hooks = Sha256Hooks();
}

// Words (least significant first) to an OpenSSL number and back.
BIGNUM* ToBn(const uint32_t* words, int count) {
  std::vector<uint8_t> le(static_cast<size_t>(count) * 4);
  for (int i = 0; i < count * 4; ++i)
    le[static_cast<size_t>(i)] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
  return BN_lebin2bn(le.data(), static_cast<int>(le.size()), nullptr);
}

TEST(FormatsAgainstOpenssl, ModularArithmetic) {
  std::mt19937 rng(7);
  BN_CTX* ctx = BN_CTX_new();
  for (int i = 0; i < 300; ++i) {
    // Moduli of 1 to 32 words, most of them full-size like the key's; odd and even; the top
    // word sometimes small so that the divisor needs a large normalising shift.
    const int digits = i < 100 ? 1 + static_cast<int>(rng() % 32) : 32;
    uint32_t n[kBigNumberWords] = {}, a[kBigNumberWords] = {}, b[kBigNumberWords] = {};
    for (int w = 0; w < digits; ++w) n[w] = rng(), a[w] = rng(), b[w] = rng();
    if (i % 3 == 0) n[digits - 1] &= 0xFF;
    if (i % 5 == 0) n[digits - 1] |= 0x80000000u;
    if (n[digits - 1] == 0) n[digits - 1] = 1;
    uint32_t e[1] = {i % 7 == 0 ? 3u : static_cast<uint32_t>(rng())};

    uint32_t product[kBigNumberWords] = {}, power[kBigNumberWords] = {};
    modMult(product, a, b, n, digits);
    modExp(power, a, e, 1, n, digits);

    BIGNUM *bn_n = ToBn(n, digits), *bn_a = ToBn(a, digits), *bn_b = ToBn(b, digits),
           *bn_e = ToBn(e, 1), *expect = BN_new(), *got = ToBn(product, digits);
    ASSERT_EQ(BN_mod_mul(expect, bn_a, bn_b, bn_n, ctx), 1);
    EXPECT_EQ(BN_cmp(expect, got), 0) << "modMult, digits " << digits;
    BN_free(got);
    got = ToBn(power, digits);
    ASSERT_EQ(BN_mod_exp(expect, bn_a, bn_e, bn_n, ctx), 1);
    EXPECT_EQ(BN_cmp(expect, got), 0) << "modExp, digits " << digits << " e " << e[0];
    for (BIGNUM* bn : {bn_n, bn_a, bn_b, bn_e, expect, got}) BN_free(bn);
  }
  BN_CTX_free(ctx);
}

}  // namespace
