#ifndef UPDATER_FORMATS_SCRAMBLE_H_
#define UPDATER_FORMATS_SCRAMBLE_H_

// Scrambling: a keystream from a multiply-with-carry generator seeded by a name, XORed over the
// bytes. It hides packet archives, the configuration file and installed game files from casual
// reading; it is not encryption. The same call scrambles and unscrambles.

#include <cstddef>
#include <cstdint>
#include <string_view>

// The djb2 hash of the key, lower-cased (A-Z only) with '\' read as '/', bytes taken as signed.
uint32_t scrambleSeed(std::string_view key);

// Marsaglia's "Mother-of-All" multiply-with-carry generator.
class MwcRandom {
 public:
  void init(uint32_t seed);
  uint32_t next();

 private:
  uint32_t x1_ = 0, x2_ = 0, x3_ = 0, x4_ = 0, c_ = 0;
};

// XORs the bytes with the key's stream, four bytes per generator output, low byte first.
void scrambleBuffer(std::string_view key, void* data, size_t length);

// scrambleBuffer over bytes that arrive in pieces: the key's stream goes on where the previous
// piece stopped, so pieces of any sizes give the bytes one call over all of them would give.
class ScrambleStream {
 public:
  explicit ScrambleStream(std::string_view key);
  void apply(void* data, size_t length);

 private:
  MwcRandom random_;
  uint32_t word_ = 0;
  int used_ = 4;  // bytes of word_ already spent
};

// True when a file of this relative name is installed scrambled: every file except programs and
// libraries (a last extension of ".exe" or ".dll" in any letter case).
bool HasInstalledForm(std::string_view name);
// Turns a file's plain bytes into its installed form in place (or back; the same call).
void ToInstalledForm(std::string_view name, void* data, size_t length);

#endif  // UPDATER_FORMATS_SCRAMBLE_H_
