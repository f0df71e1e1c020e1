// The crypto library interface against published vectors, on each platform's
// library alike: OpenSSL on Linux, libgcrypt on Windows.
#include "engine/crypto/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/crypto/rc4.h"

namespace vornel::engine {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads two hex digits per byte, so "0a1" gives {0x0a}: an odd trailing digit is dropped because
// the loop needs i + 1 < size, and "" gives no bytes, which is how the empty IVs below are passed.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The string's characters as bytes, with no terminating NUL.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(CryptoTest, HashesOfAbcAreThePublishedOnes) {
  struct Case {
    crypto::Hash hash;
    const char* digest;  // FIPS 180 examples
  };
  const Case cases[] = {
      {crypto::Hash::kSha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {crypto::Hash::kSha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {crypto::Hash::kSha384,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134"
       "c825a7"},
      {crypto::Hash::kSha512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3"
       "feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const Case& c : cases) {
    const Bytes a = Text("a"), bc = Text("bc");
    // Digest takes the message in pieces, so "a" then "bc" must hash as the single message "abc".
    EXPECT_EQ(crypto::Digest(c.hash, {a, bc}), FromHex(c.digest)) << c.digest;
    // One hasher, reused: each Finish() starts a new digest.
    crypto::Hasher hasher(c.hash);
    // The buffer is sized by DigestLength, so one Finish fills it exactly for each algorithm.
    Bytes digest(crypto::DigestLength(c.hash));
    hasher.Add(Text("something else"));
    // This first digest covers only "something else" and is thrown away.
    ASSERT_TRUE(hasher.Finish(digest));
    hasher.Add(Text("abc"));
    ASSERT_TRUE(hasher.Finish(digest));
    // Matching here proves the earlier Finish left nothing of "something else" in the hasher.
    EXPECT_EQ(digest, FromHex(c.digest));
  }
}

TEST(CryptoTest, CiphersGiveThePublishedBytesAndUndoThem) {
  struct Case {
    const char* what;
    crypto::Cipher cipher;
    const char* key;
    const char* iv;
    const char* plain;
    const char* encrypted;
  };
  const Case cases[] = {
      {"AES-128 ECB, FIPS-197 C.1", crypto::Cipher::kAesEcb, "000102030405060708090a0b0c0d0e0f", "",
       "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"AES-256 CBC, SP 800-38A F.2.5", crypto::Cipher::kAesCbc,
       "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "000102030405060708090a0b0c0d0e0f",
       "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"},
      {"RC4, RFC 6229 40-bit key", crypto::Cipher::kRc4, "0102030405", "",
       "00000000000000000000000000000000", "b2396305f03dc027ccc3524a0a1118a8"},
  };
  for (const Case& c : cases) {
    Bytes data = FromHex(c.plain);
    // Crypt works in place: data becomes the ciphertext, and the next call turns it back.
    ASSERT_TRUE(crypto::Crypt(c.cipher, FromHex(c.key), FromHex(c.iv), true, data)) << c.what;
    EXPECT_EQ(data, FromHex(c.encrypted)) << c.what;
    ASSERT_TRUE(crypto::Crypt(c.cipher, FromHex(c.key), FromHex(c.iv), false, data)) << c.what;
    EXPECT_EQ(data, FromHex(c.plain)) << c.what;
  }
  // 15 bytes is one short of AES's 16-byte block, so ECB must refuse it rather than pad it.
  Bytes partial_block(15);
  EXPECT_FALSE(
      crypto::Crypt(crypto::Cipher::kAesEcb, FromHex(cases[0].key), {}, true, partial_block));
}

// Jet keys each page with 4 bytes, fewer than libgcrypt takes: the key is
// given repeated. The key stream below is OpenSSL's for the 4-byte key itself
// (key length set to 4), computed on Linux.
TEST(CryptoTest, JetPageKeyOfFourBytesGivesOpenSslsKeyStream) {
  // With zero plaintext the RC4 output is the key stream itself, since RC4 XORs the stream into
  // the data.
  Bytes page(32, 0);
  ASSERT_TRUE(Rc4ApplyPage(0x12345678, 5, page));  // key 0x1234567D, little-endian
  EXPECT_EQ(page, FromHex("8a0079e0c35408f1d83f88e27269216c94feeba0db531db503a08f4e25459b02"));
  Bytes one_byte_key(8, 0), five_byte_key(8, 0);
  ASSERT_TRUE(Rc4Apply(FromHex("2a"), one_byte_key));
  // RC4's key schedule cycles through the key bytes, so 2a repeated five times sets up the same
  // state as the single byte 2a.
  ASSERT_TRUE(Rc4Apply(FromHex("2a2a2a2a2a"), five_byte_key));
  EXPECT_EQ(one_byte_key, five_byte_key);
}

TEST(CryptoTest, Base64AndComparisonsOfSecrets) {
  Bytes decoded;
  // The CR LF inside the text must be skipped, not rejected.
  EXPECT_TRUE(crypto::DecodeBase64("SGVs\r\nbG8h", &decoded));
  EXPECT_EQ(decoded, Text("Hello!"));
  EXPECT_TRUE(crypto::DecodeBase64("SGVsbG8=", &decoded));
  EXPECT_EQ(decoded, Text("Hello"));
  // '$' is outside the base64 alphabet, so decoding fails.
  EXPECT_FALSE(crypto::DecodeBase64("SGV$bG8=", &decoded));

  EXPECT_TRUE(crypto::SameSecret(Text("abc"), Text("abc")));
  EXPECT_FALSE(crypto::SameSecret(Text("abc"), Text("abd")));
  // A shorter secret that is a prefix of the other still compares unequal.
  EXPECT_FALSE(crypto::SameSecret(Text("abc"), Text("ab")));
  std::string secret = "senha";
  crypto::Wipe(secret.data(), secret.size());
  // Wipe zeroes the bytes in place and leaves the string's length at 5.
  EXPECT_EQ(secret, std::string(5, '\0'));
}

}  // namespace
}  // namespace vornel::engine
