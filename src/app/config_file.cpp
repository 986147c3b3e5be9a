/*
 * Reads and writes the configuration file. Load reads raw bytes, and both directions pass them
 * through scrambleBuffer keyed by the configuration path text. Writing goes through a whole-file
 * replace so the old file survives a failed write.
 */
#include "app/config_file.h"

#include "app/run_options.h"
#include "formats/scramble.h"
#include "log/log.h"
#include "platform/files.h"

namespace System {

bool Load(std::string* bytes, const String& path) {
  // Clearing first means every failure returns with an empty buffer.
  bytes->clear();
  if (!platform::FileExists(path.text())) {
    LogDebug("System::Load(%s) file does not exist", path.text());
    return false;
  }
  int64_t size = 0;
  platform::File file = platform::File::Open(path.text(), "rb");
  // The file must both open and report a size, because the size decides how many bytes are
  // expected.
  if (!file.is_open() || !platform::FileSize(path.text(), &size)) {
    LogDebug("System::Load(%s) Fopen() failed", path.text());
    return false;
  }
  bytes->resize(static_cast<size_t>(size));
  // A zero-length file skips the read and counts as read whole.
  size_t read = size > 0 ? file.Read(&(*bytes)[0], bytes->size()) : 0;
  bool closed = file.Close();
  // A short read or a failed close each make the load fail.
  return closed && read == static_cast<size_t>(size);
}

}  // namespace System

bool ReadConfig(String* text) {
  const String& path = *runOptions.config;
  std::string bytes;
  if (!System::Load(&bytes, path)) return false;
  // The same call scrambles and unscrambles. The key is the path text exactly as given, so another
  // spelling of the same path yields different bytes.
  scrambleBuffer(path.view(), bytes.empty() ? nullptr : &bytes[0], bytes.size());
  *text = String(static_cast<int32_t>(bytes.size()), bytes.data());
  return true;
}

bool WriteConfig(const String& text) {
  const String& path = *runOptions.config;
  std::string bytes(text.view());
  scrambleBuffer(path.view(), bytes.empty() ? nullptr : &bytes[0], bytes.size());
  // A crash or a failed write must not leave a truncated configuration behind: every later start
  // would end with "bad config file".
  return platform::WriteWholeFileReplacing(path.text(), bytes);
}
