// A client's output on the watchdog's pipe: the bytes go through the line assembler in pieces of
// the size the first byte chooses (as a pipe delivers them), every line is handled as the server
// handles it (requests answered by a fake server, answers completing the server's own requests),
// and each line's fields go through the field coding both ways.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/string.h"
#include "core/tarray.h"
#include "fuzz_support.h"
#include "watchdog/protocol.h"

namespace {

// Starts nothing and keeps parameters in memory.
class FakeHost final : public watchdog::CommandHost {
 public:
  bool Execute(const String&, const String&, const String&, const String&) override {
    return false;
  }
  void Schedule(const String&, const String&, const String&, const String&) override {}
  void SetParameter(const String& name, const String& value) override {
    parameters_[std::string(name.view())] = std::string(value.view());
  }
  String GetParameter(const String& name) override {
    auto it = parameters_.find(std::string(name.view()));
    if (it == parameters_.end()) return String();
    return String(static_cast<int32_t>(it->second.size()), it->second.data());
  }
  void LogToConsole(const std::u16string&) override {}

 private:
  std::map<std::string, std::string> parameters_;
};

void CheckFieldCoding(std::string_view line) {
  const String encoded = watchdog::EncodeField(line);
  fuzz::Check(encoded.view().find_first_of(std::string_view("\n&;=", 4)) == std::string_view::npos,
              "an encoded field breaks neither line nor field list");
  String decoded;
  fuzz::Check(watchdog::DecodeField(encoded.view(), &decoded) && decoded.view() == line,
              "a field decodes to what was encoded");
  watchdog::DecodeField(line, &decoded);

  if (line.find('\0') != std::string_view::npos) return;  // a line ends at its first zero byte
  TArray<String> fields;
  if (!watchdog::SplitFields(line, &fields)) return;
  TArray<String> again;
  fuzz::Check(watchdog::SplitFields(watchdog::JoinFields(fields).view(), &again) &&
                  again.count() == fields.count(),
              "joined fields split into as many");
  for (int32_t i = 0; i < fields.count(); ++i) {
    fuzz::Check(again[i].view() == fields[i].view(), "joined fields split into the same");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  FakeHost host;
  watchdog::RequestTable requests;
  const String client("game");
  const int32_t first = requests.Record(client, "versionhash");
  requests.Record(client, "commandline");

  watchdog::LineAssembler assembler;
  std::vector<std::string> lines;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    assembler.Feed(bytes.substr(at, piece), &lines);
  }
  fuzz::Check(assembler.pending().find_first_of("\r\n") == std::string::npos,
              "the unfinished line holds no line end");
  for (const std::string& line : lines) {
    fuzz::Check(line.find_first_of("\r\n") == std::string::npos, "a line holds no line end");
    const watchdog::LineOutcome outcome =
        watchdog::HandleClientLine(&host, &requests, client, line);
    if (outcome.respond) {
      const std::string_view response = outcome.response.view();
      fuzz::Check(!response.empty() && response.find('\n') == response.size() - 1,
                  "a response is exactly one line");
    }
    CheckFieldCoding(line);
  }

  for (int32_t id = first; id < first + 3; ++id) {
    bool failed = false;
    TArray<String> results;
    requests.Query(id, &failed, &results);
  }
  return 0;
}
