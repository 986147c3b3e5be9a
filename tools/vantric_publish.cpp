// vantric-publish: the publisher's companion to updater.exe. Makes the RSA key pair whose public
// half is built into the updater, protects version files with the private half, opens them again
// with a public key for checking, and packs, lists and unpacks packet archives.
//
// Key generation needs OpenSSL's libcrypto, which only the native builds link
// (VANTRIC_PUBLISH_KEYGEN); every other command uses the updater's own code, so the Windows
// builds carry them all and name the Linux tool for "keygen".

#if VANTRIC_PUBLISH_KEYGEN
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#endif
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "build_settings.h"
#include "core/text.h"
#include "formats/md5.h"
#include "formats/packet_archive.h"
#include "formats/rsa.h"
#include "formats/scramble.h"
#include "formats/sha256.h"
#include "platform/files.h"
#include "release/protect.h"
#include "update/unpack.h"

namespace {

const char kUsage[] =
    "usage: vantric-publish COMMAND ARGS...\n"
    "\n"
    "  keygen PRIVATE_KEY_FILE          make a key pair: writes the private key file, prints the\n"
    "                                   200-character public text (UPDATER_PUBLIC_KEY)\n"
    "  public-text PRIVATE_KEY_FILE     print the public text of a private key file\n"
    "  protect PRIVATE_KEY_FILE PLAIN OUT\n"
    "                                   turn a plain version file into its published .bin form\n"
    "  unprotect IN OUT [PUBLIC_TEXT]   open a published .bin file (default: the built-in key);\n"
    "                                   writes the text up to its terminating zero byte\n"
    "  pack ARCHIVE FOLDER [KEY]        pack every file below FOLDER into a packet archive\n"
    "  list ARCHIVE [KEY]               list the files of a packet archive with their sizes\n"
    "  unpack ARCHIVE FOLDER [KEY]      write the files of a packet archive below FOLDER\n"
    "  installed-hash FILE [NAME]       SHA-256 text of the file's installed form; NAME is its\n"
    "                                   relative name in the installation (default: FILE)\n"
    "  version-hash FILE                the version hash of a (plain) version file\n"
    "  write-config PLAIN CONFIG [PATH] scramble an option text (one or more options per line)\n"
    "                                   into a configuration file\n"
    "  print-config CONFIG [PATH]       print a configuration file's option text\n"
    "\n"
    "PATH is the configuration path exactly as the updater is given it (its \"-config\" value),\n"
    "which is the scrambling key; it defaults to \"config.bin\", the updater's default.\n"
    "KEY is the archive's published name (\"<tag>_<name>.oxa\"); it defaults to the archive\n"
    "file's own name without folders.\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "vantric-publish: %s\n", message.c_str());
  return 1;
}

std::string BaseName(const std::string& path) { return std::string(LastPathComponent(path)); }

// The public half of a key as big-endian bytes without leading zero bytes.
struct PublicNumbers {
  std::vector<uint8_t> n, e;
};

// A hexadecimal number of either case into big-endian bytes without leading zeros; false for an
// empty text or any other character.
bool HexToBytes(const std::string& hex, std::vector<uint8_t>* bytes) {
  if (hex.empty()) return false;
  bytes->clear();
  // An odd count of digits starts with a half byte.
  size_t i = 0;
  if (hex.size() % 2 == 1) {
    const int low = HexDigitValue(hex[0]);
    if (low < 0) return false;
    bytes->push_back(static_cast<uint8_t>(low));
    i = 1;
  }
  for (; i < hex.size(); i += 2) {
    const int high = HexDigitValue(hex[i]);
    const int low = HexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<uint8_t>(high * 16 + low));
  }
  const auto first = std::find_if(bytes->begin(), bytes->end(), [](uint8_t b) { return b != 0; });
  bytes->erase(bytes->begin(), first);
  return true;
}

size_t BitCount(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return 0;
  size_t bits = 8 * (bytes.size() - 1);
  for (uint8_t top = bytes[0]; top != 0; top >>= 1) ++bits;
  return bits;
}

// Private key file: lines "n HEX", "e HEX", "d HEX"; lines starting with '#' are comments. Only
// the public half is kept, but the file must hold all three.
bool ReadPublicNumbers(const std::string& path, PublicNumbers* key, std::string* error) {
  std::string text;
  if (!platform::ReadWholeFile(path, &text)) {
    *error = "cannot read private key file " + path;
    return false;
  }
  bool have_n = false, have_e = false, have_d = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line.size() < 3 || line[1] != ' ') {
      *error = "bad line in private key file " + path;
      return false;
    }
    std::vector<uint8_t> bytes;
    if (!HexToBytes(line.substr(2), &bytes)) {
      *error = "bad number in private key file " + path;
      return false;
    }
    if (line[0] == 'n') {
      key->n = std::move(bytes);
      have_n = true;
    } else if (line[0] == 'e') {
      key->e = std::move(bytes);
      have_e = true;
    } else if (line[0] == 'd') {
      have_d = true;
    }
  }
  if (!have_n || !have_e || !have_d) {
    *error = "private key file " + path + " lacks n, e or d";
    return false;
  }
  if (BitCount(key->n) > 1023 || key->e.size() > 4) {
    *error = "private key in " + path + " does not fit the updater (modulus above 1023 bits " +
             "or exponent above 4 bytes)";
    return false;
  }
  return true;
}

void PutField(std::string* blob, const uint8_t* bytes, size_t length) {
  for (int i = 3; i >= 0; --i) blob->push_back(static_cast<char>(length >> (8 * i)));
  blob->append(reinterpret_cast<const char*>(bytes), length);
}

// The "ssh-rsa" blob in Base64: key type, exponent and modulus, each with the minimal number of
// big-endian bytes (a 1023-bit modulus needs no leading sign byte).
std::string PublicText(const PublicNumbers& key) {
  std::string blob;
  PutField(&blob, reinterpret_cast<const uint8_t*>("ssh-rsa"), 7);
  PutField(&blob, key.e.data(), key.e.size());
  PutField(&blob, key.n.data(), key.n.size());
  return std::string(Base64Encode(blob.data(), blob.size()).view());
}

#if VANTRIC_PUBLISH_KEYGEN
struct BnDeleter {
  void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

std::string ToHex(const BIGNUM* bn) {
  char* hex = BN_bn2hex(bn);
  std::string text = hex != nullptr ? hex : "";
  OPENSSL_free(hex);
  return text;
}

int KeyGen(const std::string& path) {
  if (platform::FileExists(path)) return Fail(path + " exists; refusing to overwrite a key");
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr), EVP_PKEY_CTX_free);
    Bn e(BN_new());
    if (!ctx || !e || BN_set_word(e.get(), 17) != 1 || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 1023) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) <= 0) {
      return Fail("OpenSSL refused the key parameters");
    }
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &raw) <= 0) return Fail("OpenSSL key generation failed");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(raw, EVP_PKEY_free);
    BIGNUM *n = nullptr, *pe = nullptr, *d = nullptr;
    if (EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_N, &n) != 1 ||
        EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_E, &pe) != 1 ||
        EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_D, &d) != 1) {
      BN_clear_free(n);
      BN_clear_free(pe);
      BN_clear_free(d);
      return Fail("cannot read the generated key");
    }
    Bn key_n(n), key_e(pe), key_d(d);
    // The updater stores the modulus in 128 bytes without a sign byte: exactly 1023 bits.
    if (BN_num_bits(key_n.get()) != 1023) continue;
    std::string file =
        "# Orvelane Vantric publisher private key. Keep it secret; whoever holds it can publish\n"
        "# version files that every updater with the matching public key accepts.\n"
        "n " +
        ToHex(key_n.get()) + "\ne " + ToHex(key_e.get()) + "\nd " + ToHex(key_d.get()) + "\n";
    // Only the owner may read the private key.
    const mode_t old_mask = umask(077);
    const bool written = platform::WriteWholeFile(path, file);
    umask(old_mask);
    if (!written) return Fail("cannot write " + path);
    // The printed text comes from the written file, by the same reading as "public-text".
    PublicNumbers numbers;
    std::string error;
    if (!ReadPublicNumbers(path, &numbers, &error)) return Fail(error);
    std::printf("%s\n", PublicText(numbers).c_str());
    return 0;
  }
  return Fail("no 1023-bit modulus after 20 attempts");
}
#else
int KeyGen(const std::string&) {
  return Fail(
      "keygen needs OpenSSL, which this build lacks; make the key pair with the Linux "
      "vantric-publish (every other command works here)");
}
#endif

int PrintPublicText(const std::string& path) {
  PublicNumbers key;
  std::string error;
  if (!ReadPublicNumbers(path, &key, &error)) return Fail(error);
  std::printf("%s\n", PublicText(key).c_str());
  return 0;
}

// The private key's own text is read by the same code that the tests and every build use.
int Protect(const std::string& key_path, const std::string& in, const std::string& out) {
  std::string key_text;
  if (!platform::ReadWholeFile(key_path, &key_text)) {
    return Fail("cannot read private key file " + key_path);
  }
  PrivateKeyNumbers key;
  std::string error;
  if (!ParsePrivateKeyText(key_text, &key, &error)) return Fail(key_path + ": " + error);
  std::string plain;
  if (!platform::ReadWholeFile(in, &plain)) return Fail("cannot read " + in);
  std::string result;
  if (!ProtectVersionText(key, plain, &result, &error)) return Fail(in + ": " + error);
  if (!platform::WriteWholeFile(out, result)) return Fail("cannot write " + out);
  return 0;
}

int Unprotect(const std::string& in, const std::string& out, const std::string& public_text) {
  PublicKeyState key;
  int parsed = ParsePublicKeyText(public_text, &key);
  if (parsed != 0) return Fail("bad public key text (field " + std::to_string(parsed) + ")");
  std::string data;
  if (!platform::ReadWholeFile(in, &data)) return Fail("cannot read " + in);
  auto plain =
      PublicKeyTransformWith(key, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  if (!plain) return Fail(in + " is empty");
  auto zero = std::find(plain->begin(), plain->end(), uint8_t{0});
  if (zero == plain->end()) return Fail(in + " does not open with this key (no end of text)");
  if (!platform::WriteWholeFile(out, std::string(plain->begin(), zero))) {
    return Fail("cannot write " + out);
  }
  return 0;
}

bool CollectFiles(const std::string& root, const std::string& relative,
                  std::vector<ArchiveFile>* files, std::string* error) {
  const std::string folder = relative.empty() ? root : root + "/" + relative;
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(folder, &entries)) {
    *error = "cannot list folder " + folder;
    return false;
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& entry : entries) {
    const std::string name = relative.empty() ? entry.name : relative + "/" + entry.name;
    if (entry.is_folder) {
      // A folder link is not entered, as in the release build's walk: it may lead in a circle.
      if (!entry.is_link && !CollectFiles(root, name, files, error)) return false;
      continue;
    }
    ArchiveFile file;
    file.name = name;
    if (!platform::ReadWholeFile(root + "/" + name, &file.data)) {
      *error = "cannot read " + root + "/" + name;
      return false;
    }
    files->push_back(std::move(file));
  }
  return true;
}

int Pack(const std::string& archive_path, const std::string& folder, const std::string& key) {
  std::vector<ArchiveFile> files;
  std::string error;
  if (!CollectFiles(folder, "", &files, &error)) return Fail(error);
  std::string archive;
  if (!WritePacketArchive(files, key, &archive, &error)) return Fail(error);
  if (!platform::WriteWholeFile(archive_path, archive)) return Fail("cannot write " + archive_path);
  return 0;
}

// Reads and opens an archive file; false after printing the failure.
bool ReadArchive(const std::string& archive_path, const std::string& key,
                 PacketArchiveContents* contents) {
  std::string archive;
  if (!platform::ReadWholeFile(archive_path, &archive)) {
    Fail("cannot read " + archive_path);
    return false;
  }
  std::string message;
  if (!ReadPacketArchive(&archive, key, kMaxArchiveBody, contents, &message)) {
    Fail(message.empty() ? "cannot unpack " + archive_path : message + " " + archive_path);
    return false;
  }
  return true;
}

int List(const std::string& archive_path, const std::string& key) {
  PacketArchiveContents contents;
  if (!ReadArchive(archive_path, key, &contents)) return 1;
  for (const PacketArchiveFile& file : contents.files) {
    std::printf("%10zu %s\n", file.length, file.name.c_str());
  }
  return 0;
}

// The updater's own unpacking, writing the archive's plain bytes: every name is checked before
// the first file is written, so a hostile archive leaves nothing.
int Unpack(const std::string& archive_path, const std::string& folder, const std::string& key) {
  PacketArchiveContents contents;
  if (!ReadArchive(archive_path, key, &contents)) return 1;
  std::string refused;
  if (!checkArchiveNames(contents, &refused)) {
    return Fail("refusing archive entry outside the target folder or naming a device: " + refused);
  }
  std::u16string message;
  if (!writeArchiveFiles(&contents, folder + "/", UnpackedForm::kPlain, &message)) {
    std::string text;
    for (char16_t unit : message) text.push_back(unit == u'\n' ? ' ' : static_cast<char>(unit));
    return Fail("cannot write below " + folder + ": " + text);
  }
  return 0;
}

int InstalledHash(const std::string& path, const std::string& name) {
  std::string data;
  if (!platform::ReadWholeFile(path, &data)) return Fail("cannot read " + path);
  ToInstalledForm(name, data.empty() ? nullptr : &data[0], data.size());
  std::printf("%s\n", hashToHex(sha256Buffer(data.data(), data.size())).c_str());
  return 0;
}

int VersionHash(const std::string& path) {
  std::string hash = versionHashFile(path);
  if (hash.empty()) return Fail("cannot read " + path);
  std::printf("%s\n", hash.c_str());
  return 0;
}

// The configuration file is the plain option text scrambled with the configuration path as the
// updater sees it, so the key is the path text, not where the publisher keeps the file.
int WriteConfigFile(const std::string& plain, const std::string& out, const std::string& key) {
  std::string text;
  if (!platform::ReadWholeFile(plain, &text)) return Fail("cannot read " + plain);
  if (text.find('\0') != std::string::npos) return Fail(plain + " holds a zero byte");
  scrambleBuffer(key, text.empty() ? nullptr : &text[0], text.size());
  if (!platform::WriteWholeFile(out, text)) return Fail("cannot write " + out);
  return 0;
}

int PrintConfigFile(const std::string& path, const std::string& key) {
  std::string text;
  if (!platform::ReadWholeFile(path, &text)) return Fail("cannot read " + path);
  scrambleBuffer(key, text.empty() ? nullptr : &text[0], text.size());
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // print-config writes the option text byte for byte; a text-mode stdout would turn each LF into
  // CR LF and so change the text it shows.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  const std::string& command = args[0];
  const size_t n = args.size() - 1;
  auto arg = [&](size_t i) -> const std::string& { return args[i]; };
  if (command == "keygen" && n == 1) return KeyGen(arg(1));
  if (command == "public-text" && n == 1) return PrintPublicText(arg(1));
  if (command == "protect" && n == 3) return Protect(arg(1), arg(2), arg(3));
  if (command == "unprotect" && (n == 2 || n == 3)) {
    return Unprotect(arg(1), arg(2), n == 3 ? arg(3) : std::string(settings::kPublicKeyText));
  }
  if (command == "pack" && (n == 2 || n == 3)) {
    return Pack(arg(1), arg(2), n == 3 ? arg(3) : BaseName(arg(1)));
  }
  if (command == "list" && (n == 1 || n == 2)) {
    return List(arg(1), n == 2 ? arg(2) : BaseName(arg(1)));
  }
  if (command == "unpack" && (n == 2 || n == 3)) {
    return Unpack(arg(1), arg(2), n == 3 ? arg(3) : BaseName(arg(1)));
  }
  if (command == "installed-hash" && (n == 1 || n == 2)) {
    return InstalledHash(arg(1), n == 2 ? arg(2) : arg(1));
  }
  if (command == "version-hash" && n == 1) return VersionHash(arg(1));
  if (command == "write-config" && (n == 2 || n == 3)) {
    return WriteConfigFile(arg(1), arg(2), n == 3 ? arg(3) : std::string("config.bin"));
  }
  if (command == "print-config" && (n == 1 || n == 2)) {
    return PrintConfigFile(arg(1), n == 2 ? arg(2) : std::string("config.bin"));
  }
  std::fprintf(stderr, "vantric-publish: unknown command or wrong number of arguments: %s\n\n%s",
               command.c_str(), kUsage);
  return 2;
}
