// test_game: a stand-in for the game, started by the watchdog server in tests. Its command line is
// its own path, the updater's command text and the updater's arguments; it takes its orders from
// the options it finds anywhere in that text and lets everything else pass:
//   -gameexit N    the exit code (default 0; the last one counts)
//   -gamelog TEXT  one more line for game.log (each occurrence adds one)
//   -gamewait      before exiting, reads its input until end of file
// and, to misbehave on the pipe as a broken game might:
//   -gameflood     first writes a line of 2 MiB (more than the server keeps of a line)
//   -gamebadutf8   first sends requests whose fields are not UTF-8, and logs their outcomes
//   -gamenoread    at the end sends 20 000 requests and exits without reading their responses
// It asks the server for the parameters "versionhash" (the request written in two pieces with a
// pause between them) and "commandline" (ended with CR LF), answers every request of the server
// with ">OK", and writes "game.log" in its working folder as UTF-16LE with LF line ends: the line
// "versionhash VALUE", the line "commandline VALUE" (the decoded values; "ERROR ..." with the
// response when the server refused), then its -gamelog lines.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

bool Send(const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
         std::fflush(stdout) == 0;
}

// One line of input without its LF (CR dropped); false at end of input.
bool ReadLine(std::string* line) {
  line->clear();
  for (int c; (c = std::getchar()) != EOF;) {
    if (c == '\n') return true;
    if (c != '\r') *line += static_cast<char>(c);
  }
  return false;
}

// The response to the last request; the server's own requests that come first are answered.
bool ReadResponse(std::string* line) {
  while (ReadLine(line)) {
    if (!line->empty() && (*line)[0] == '>') {
      if (!Send(">OK\n")) return false;
      continue;
    }
    return true;
  }
  return false;
}

// A field of the line protocol: \10 \38 \59 \61 \92 stand for LF & ; = and backslash.
bool DecodeField(const std::string& field, std::string* out) {
  out->clear();
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      *out += field[i];
      continue;
    }
    const std::string code = field.substr(i + 1, 2);
    const char* codes[] = {"10", "38", "59", "61", "92"};
    const char bytes[] = {'\n', '&', ';', '=', '\\'};
    size_t k = 0;
    while (k < 5 && code != codes[k]) ++k;
    if (k == 5) return false;
    *out += bytes[k];
    i += 2;
  }
  return true;
}

// What the log says about one response: the decoded value of "<OK[;value]", else the response.
std::string Outcome(const std::string& response) {
  std::string value;
  if (response == "<OK") return value;
  if (response.compare(0, 4, "<OK;") == 0 && DecodeField(response.substr(4), &value)) return value;
  return "ERROR " + response;
}

// UTF-8 to UTF-16LE bytes; a byte that starts or continues no sequence becomes '?'.
std::string Utf16Le(const std::string& text) {
  std::string out;
  auto unit = [&out](unsigned u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    const size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 0;
    unsigned value = length == 1 ? b : length == 2 ? (b & 0x1F) : (b & 0x0F);
    bool ok = length != 0 && i + length <= text.size();
    for (size_t k = 1; ok && k < length; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      ok = (c >> 6) == 2;
      value = (value << 6) | (c & 0x3F);
    }
    unit(ok ? value : '?');
    i += ok ? length : 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The protocol is bytes: no CR LF translation on the pipes.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  int exit_code = 0;
  bool wait = false, flood = false, bad_utf8 = false, no_read = false;
  std::vector<std::string> log_lines;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-gameexit") == 0 && i + 1 < argc) {
      exit_code = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "-gamelog") == 0 && i + 1 < argc) {
      log_lines.push_back(argv[++i]);
    } else if (std::strcmp(argv[i], "-gamewait") == 0) {
      wait = true;
    } else if (std::strcmp(argv[i], "-gameflood") == 0) {
      flood = true;
    } else if (std::strcmp(argv[i], "-gamebadutf8") == 0) {
      bad_utf8 = true;
    } else if (std::strcmp(argv[i], "-gamenoread") == 0) {
      no_read = true;
    }
  }

  if (flood && !Send(std::string(2 << 20, 'x') + "\n")) return 106;
  if (bad_utf8) {
    const char* requests[] = {"<LogToConsole;\xff\xfe bad \xc3(\n",
                              "<SetParameter;bad\xff;\xc0\xaf\xed\xa0\x80\n",
                              "<GetParameter;bad\xff\n"};
    for (const char* request : requests) {
      std::string response;
      if (!Send(request) || !ReadResponse(&response)) return 107;
      log_lines.push_back("badutf8 " + Outcome(response));
    }
  }

  std::string version_hash, command_line;
  // A request in two writes: the server must wait for the rest of the line.
  if (!Send("<GetParameter;ver")) return 101;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (!Send("sionhash\n") || !ReadResponse(&version_hash)) return 102;
  if (!Send("<GetParameter;commandline\r\n") || !ReadResponse(&command_line)) return 103;

  std::string log = Utf16Le("versionhash " + Outcome(version_hash) + "\n");
  log += Utf16Le("commandline " + Outcome(command_line) + "\n");
  for (const std::string& line : log_lines) log += Utf16Le(line + "\n");
  std::FILE* file = std::fopen("game.log", "wb");
  if (file == nullptr) return 104;
  const bool written = std::fwrite(log.data(), 1, log.size(), file) == log.size();
  if (std::fclose(file) != 0 || !written) return 105;

  if (no_read) {
    std::string requests;
    for (int i = 0; i < 20000; ++i) requests += "<GetParameter;versionhash\n";
    if (!Send(requests)) return 108;
    return exit_code;
  }
  if (wait) {
    std::string line;
    while (ReadResponse(&line)) {
    }
  }
  return exit_code;
}
