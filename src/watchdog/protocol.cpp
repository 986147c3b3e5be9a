/*
 * Implements the watchdog line protocol: escaping and splitting fields, running a client's request
 * against a CommandHost, tracking the server's own requests, and cutting client bytes into lines.
 * Bytes go through LineAssembler::Feed into lines, and HandleClientLine dispatches each one. A '<'
 * line passes through HandleRequest, SplitFields and ExecuteCommand, and its results are joined
 * into a response line. A '>' line goes to RequestTable::HandleAnswer. RequestTable keeps by_id_
 * and by_client_ in step: Record adds to both, Query removes from both, and HandleAnswer only
 * marks the request.
 */
#include "watchdog/protocol.h"

#include <cstring>

#include "core/text.h"
#include "log/log.h"

namespace watchdog {
namespace {

// The length is passed explicitly, so a NUL inside the text survives, as the field tests
// round-trip one.
String FromView(std::string_view text) {
  return String(static_cast<int32_t>(text.size()), text.data());
}

// The byte a two-digit escape stands for, or -1 when it is not one of the five.
int EscapedByte(char tens, char ones) {
  // Exactly two decimal digits are read, so "\010" is taken as code 1 and refused.
  if (tens < '0' || tens > '9' || ones < '0' || ones > '9') return -1;
  int code = (tens - '0') * 10 + (ones - '0');
  // The case labels are the codes 10, 38, 59, 61 and 92; for example "\59" gives ';'.
  switch (code) {
    case '\n':
    case '&':
    case ';':
    case '=':
    case '\\':
      return code;
    default:
      return -1;
  }
}

// With head "<ERROR;" and text "x" this gives "<ERROR;;x\n"; with empty text, "<ERROR;\n".
String RespondLine(const char* head, const String& text) {
  String line(head);
  if (!text.empty()) {
    line += ";";
    line += text;
  }
  line += "\n";
  return line;
}

}  // namespace

String EncodeField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\n':
      case '&':
      case ';':
      case '=':
      case '\\': {
        int code = static_cast<unsigned char>(c);
        out.push_back('\\');
        // All five codes have two digits, so each special byte becomes exactly three bytes, e.g.
        // LF becomes "\10".
        out.push_back(static_cast<char>('0' + code / 10));
        out.push_back(static_cast<char>('0' + code % 10));
        break;
      }
      default:
        out.push_back(c);
    }
  }
  return FromView(out);
}

bool DecodeField(std::string_view text, String* out) {
  std::string decoded;
  decoded.reserve(text.size());
  bool ok = true;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      decoded.push_back(text[i]);
      continue;
    }
    // Both digits must be present, so a backslash in the last two positions fails.
    int byte = i + 2 < text.size() ? EscapedByte(text[i + 1], text[i + 2]) : -1;
    if (byte < 0) {
      ok = false;
      break;
    }
    decoded.push_back(static_cast<char>(byte));
    // The two digits are skipped, so in "\9259" the "59" after the escaped backslash is kept as
    // plain text, not read as an escape.
    i += 2;
  }
  *out = FromView(decoded);
  return ok;
}

bool SplitFields(std::string_view line, TArray<String>* fields) {
  // Anything after the first NUL is ignored.
  size_t nul = line.find('\0');
  if (nul != std::string_view::npos) line = line.substr(0, nul);
  *fields = TArray<String>(8, 8);
  bool ok = true;
  size_t start = 0;
  // At least one field always results; ";;" gives three empty fields.
  for (;;) {
    size_t end = line.find(';', start);
    std::string_view piece =
        line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    String field;
    // A failed field keeps its decoded prefix, and splitting goes on so later fields are still
    // decoded.
    if (!DecodeField(piece, &field)) ok = false;
    fields->Append(std::move(field));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return ok;
}

String JoinFields(const TArray<String>& fields) {
  // Gathered first: a String grows by exactly what is appended, which would make the join
  // quadratic in the number of fields.
  std::string joined;
  for (int32_t i = 0; i < fields.count(); ++i) {
    // One empty field joins to "" just like no fields, so the two cannot be told apart after
    // joining.
    if (i > 0) joined += ';';
    joined += EncodeField(fields[i].view()).view();
  }
  return FromView(joined);
}

bool ExecuteCommand(CommandHost* host, const String& /*client*/, const String& command,
                    const TArray<String>& arguments, TArray<String>* results) {
  struct Known {
    const char* name;
    int32_t arguments;
  };
  static const Known kCommands[] = {{"Execute", 4},
                                    {"Schedule", 4},
                                    {"SetParameter", 2},
                                    {"GetParameter", 1},
                                    {"LogToConsole", 1}};
  const Known* known = nullptr;
  // Names are compared exactly, so "getparameter" is unknown.
  for (const Known& k : kCommands) {
    if (command == String(k.name)) known = &k;
  }
  if (known == nullptr) {
    LogError("unknown command %s", command.text());
    results->Append("unknown command");
    return false;
  }
  // The count is checked before any host call, so the host never sees a wrong number of arguments.
  if (arguments.count() != known->arguments) {
    results->Append("invalid number of arguments");
    return false;
  }
  if (command == String("Execute")) {
    // Execute adds no results, so its failure is answered with "<ERROR;\n" and nothing after it.
    return host->Execute(arguments[0], arguments[1], arguments[2], arguments[3]);
  }
  if (command == String("Schedule")) {
    host->Schedule(arguments[0], arguments[1], arguments[2], arguments[3]);
  } else if (command == String("SetParameter")) {
    host->SetParameter(arguments[0], arguments[1]);
  } else if (command == String("GetParameter")) {
    results->Append(host->GetParameter(arguments[0]));
  } else {
    // Arguments are UTF-8; bytes that do not convert show up as '?' in the console text.
    host->LogToConsole(Utf8ToUtf16(arguments[0].view()));
  }
  return true;
}

bool HandleRequest(CommandHost* host, const String& client, std::string_view line,
                   TArray<String>* results) {
  TArray<String> fields;
  if (!SplitFields(line, &fields)) {
    results->Append("could not decode");
    return false;
  }
  // SplitFields always yields at least one field, so fields[0] exists; an empty request gives an
  // empty command, which is unknown.
  String command = fields[0];
  TArray<String> arguments(fields.count(), 1);
  for (int32_t i = 1; i < fields.count(); ++i) arguments.Append(fields[i]);
  return ExecuteCommand(host, client, command, arguments, results);
}

bool RunCommand(CommandHost* host, const String& client, std::string_view line, String* response) {
  TArray<String> results(4, 4);
  bool ok = HandleRequest(host, client, line, &results);
  *response = JoinFields(results);
  return ok;
}

int32_t RequestTable::Record(const String& client, const String& command) {
  Request request;
  request.id = next_id_++;
  request.client = client;
  request.command = command;
  by_id_.Insert(request.id, request);
  // A client's first request creates its list; the list is then looked up again to get a pointer
  // into the table.
  TArray<int32_t>* list = by_client_.Find(client);
  if (list == nullptr) {
    by_client_.Insert(client, TArray<int32_t>(4, 4));
    list = by_client_.Find(client);
  }
  list->Append(request.id);
  return request.id;
}

void RequestTable::HandleAnswer(const String& client, const TArray<String>& fields) {
  TArray<int32_t>* list = by_client_.Find(client);
  if (list == nullptr) return;
  // Ids are in send order, and answered requests not yet collected are skipped, so the oldest
  // unanswered one takes the answer.
  for (int32_t i = 0; i < list->count(); ++i) {
    Request* request = by_id_.Find((*list)[i]);
    if (request == nullptr || request->answered) continue;
    request->answered = true;
    // Only a first field of exactly "OK" means success; the remaining fields become the results.
    request->failed = !(fields[0] == String("OK"));
    for (int32_t f = 1; f < fields.count(); ++f) request->results.Append(fields[f]);
    return;
  }
}

bool RequestTable::Query(int32_t id, bool* failed, TArray<String>* results) {
  Request* request = by_id_.Find(id);
  if (request == nullptr) {
    LogError("invalid request ID queried");
    return false;
  }
  // An unanswered request is neither logged nor removed, so the caller can poll again.
  if (!request->answered) return false;
  *results = request->results;
  *failed = request->failed;
  TArray<int32_t>* list = by_client_.Find(request->client);
  if (list != nullptr) {
    // The client's list is rebuilt without this id, keeping the order of the others.
    TArray<int32_t> rest(list->count(), 4);
    for (int32_t i = 0; i < list->count(); ++i) {
      if ((*list)[i] != id) rest.Append((*list)[i]);
    }
    *list = rest;
  }
  by_id_.Remove(id);
  return true;
}

String ServerRequestLine(const String& command, const TArray<String>& arguments) {
  String line(">");
  line += EncodeField(command.view());
  String joined = JoinFields(arguments);
  // Empty arguments, or a single empty one, add no ';'.
  if (!joined.empty()) {
    line += ";";
    line += joined;
  }
  line += "\n";
  return line;
}

void LineAssembler::Wipe() {
  // Wiped, not only emptied: a line may carry a client's private data.
  std::memset(&line_[0], 0, line_.size());
  line_.clear();
}

void LineAssembler::Feed(std::string_view bytes, std::vector<std::string>* lines) {
  for (char c : bytes) {
    // CR is dropped anywhere, even mid-line: ">O\rK" becomes ">OK".
    if (c == '\r') continue;
    if (c != '\n') {
      if (dropping_) continue;
      // A line of exactly kMaxClientLine bytes is still delivered; only a further non-LF byte
      // starts dropping, so the buffer never holds more than the limit.
      if (line_.size() == kMaxClientLine) {
        Wipe();
        // Swapping with an empty string also gives up the buffer's capacity.
        std::string().swap(line_);
        dropping_ = true;
        continue;
      }
      line_.push_back(c);
      continue;
    }
    // The LF that ends a dropped line is counted once, and the next line is collected normally.
    if (dropping_) {
      dropping_ = false;
      ++dropped_;
      continue;
    }
    // The line is copied out first, then the buffer is wiped for the next one.
    lines->push_back(line_);
    Wipe();
  }
}

size_t LineAssembler::TakeDroppedLines() {
  // Reads and resets, so each dropped line is reported once.
  const size_t dropped = dropped_;
  dropped_ = 0;
  return dropped;
}

LineOutcome HandleClientLine(CommandHost* host, RequestTable* requests, const String& client,
                             std::string_view line) {
  LineOutcome outcome;
  if (line.empty()) {
    LogError("got empty line from client");
    return outcome;
  }
  // The first byte only picks the kind of line and is not part of the fields.
  std::string rest(line.substr(1));
  if (line[0] == '<') {
    TArray<String> results(4, 4);
    bool ok = HandleRequest(host, client, rest, &results);
    String text = JoinFields(results);
    outcome.respond = true;
    if (ok) {
      // Success gives "<OK" alone or "<OK;results".
      outcome.response = RespondLine("<OK", text);
    } else {
      LogError("command '%s' failed, '%s'", rest.c_str(), text.text());
      // The head already ends in ';', so a failure reads "<ERROR;;text", or "<ERROR;" when there
      // are no results.
      outcome.response = RespondLine("<ERROR;", text);
    }
  } else if (line[0] == '>') {
    TArray<String> fields;
    SplitFields(rest, &fields);  // an answer is taken as far as it decodes
    requests->HandleAnswer(client, fields);
  } else {
    // Lines with any other first byte get no response.
    LogError("got invalid line from client '%s'", std::string(line).c_str());
  }
  return outcome;
}

}  // namespace watchdog
