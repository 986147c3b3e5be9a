#ifndef UPDATER_WATCHDOG_PROTOCOL_H_
#define UPDATER_WATCHDOG_PROTOCOL_H_

// The line protocol between the watchdog server and its clients, as code without processes:
// bytes that arrived go in, the response line to write and the calls on the server come out.
//
// A client writes requests ('<' fields LF), each answered at once with "<OK[;results]" or
// "<ERROR;[;results]"; the server's own requests go out as '>' fields LF and the client answers
// them with a '>' line whose first field is "OK" on success. Fields are separated by ';' and the
// five bytes LF & ; = \ inside a field are written as a backslash and their two-digit decimal
// code, so a field never breaks a line or the field list.
//
// Only the five commands below exist. The statistics console commands are deliberately not
// reachable from a client: every other name is answered "unknown command".
//
// Main thread only (the server polls its clients there). Failures are logged at level 0 and never
// stop the server.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/string.h"
#include "core/tarray.h"
#include "core/thashtable.h"

namespace watchdog {

// One field with the five special bytes escaped; all other bytes (CR, NUL, 0x80 and above) stay.
String EncodeField(std::string_view text);
// The inverse of EncodeField. Only \10 \38 \59 \61 \92 are accepted; any other backslash
// sequence (another number, a non-digit, fewer than two characters) fails and leaves `out`
// holding what was decoded before it.
bool DecodeField(std::string_view text, String* out);

// Replaces `fields` with the pieces of `line` cut at every ';' (the line ends at its first NUL),
// each decoded: an empty line gives one empty field, a trailing ';' a final empty field. False
// when any field failed to decode; the others are decoded all the same.
bool SplitFields(std::string_view line, TArray<String>* fields);
// The encoded fields joined with ';'. No fields, or one empty field, give the empty text.
String JoinFields(const TArray<String>& fields);

// The server's side of the commands a client may call. The server implements it; tests fake it.
class CommandHost {
 public:
  // Starts a client; false when it could not be started (the server reports that itself).
  virtual bool Execute(const String& name, const String& executable, const String& arguments,
                       const String& log_file) = 0;
  virtual void Schedule(const String& name, const String& executable, const String& arguments,
                        const String& log_file) = 0;
  virtual void SetParameter(const String& name, const String& value) = 0;
  // The stored value, or the empty text for a name never set.
  virtual String GetParameter(const String& name) = 0;
  // Writes the text and a line feed to the process's console (lost when there is none).
  virtual void LogToConsole(const std::u16string& text) = 0;

 protected:
  ~CommandHost() = default;
};

// Runs one command by its exact (case-sensitive) name, appending its results. A known command
// with the wrong number of arguments adds "invalid number of arguments"; an unknown one logs
// "unknown command %s" and adds "unknown command". `client` names the caller (unused by the
// present commands).
bool ExecuteCommand(CommandHost* host, const String& client, const String& command,
                    const TArray<String>& arguments, TArray<String>* results);
// One request text without its '<': the first field is the command. A text that does not decode
// adds "could not decode" and fails.
bool HandleRequest(CommandHost* host, const String& client, std::string_view line,
                   TArray<String>* results);
// HandleRequest with the results joined into one response text (the "-command" start-up options).
bool RunCommand(CommandHost* host, const String& client, std::string_view line, String* response);

// A request the server sent to a client, until it is collected.
struct Request {
  int32_t id = 0;
  String client;
  String command;
  bool failed = false;
  bool answered = false;
  TArray<String> results;
};

// The server's open requests, by id and by client in the order sent. Ids count up from 0; only a
// recorded request consumes one.
class RequestTable {
 public:
  RequestTable() = default;
  RequestTable(const RequestTable&) = delete;
  RequestTable& operator=(const RequestTable&) = delete;

  // Records a request just written to `client` and returns its id.
  int32_t Record(const String& client, const String& command);
  // Completes the client's oldest unanswered request with an answer's fields; an answer with no
  // open request is dropped.
  void HandleAnswer(const String& client, const TArray<String>& fields);
  // False while the request is unanswered, and (logging "invalid request ID queried") for an id
  // that is not open. Otherwise hands over its flag and results and forgets it.
  bool Query(int32_t id, bool* failed, TArray<String>* results);

  int32_t open_count() const { return by_id_.count(); }

 private:
  THashTable<int32_t, Request> by_id_{128};
  THashTable<String, TArray<int32_t>> by_client_{128};  // ids in send order
  int32_t next_id_ = 0;
};

// The line the server writes to send a request: '>' command [';' arguments] LF.
String ServerRequestLine(const String& command, const TArray<String>& arguments);

// Collects one client's output bytes into lines. CR bytes are dropped wherever they occur; LF
// ends a line; bytes of an unfinished line wait for the next poll. A line may hold at most
// kMaxClientLine bytes: a client that writes more without an LF would otherwise grow the
// updater's memory without end, so such a line is dropped whole (its bytes as they come, up to
// and including its LF) and only counted.
class LineAssembler {
 public:
  static constexpr size_t kMaxClientLine = 1 << 20;

  // Appends every line that `bytes` completes (without its LF) to `lines`.
  void Feed(std::string_view bytes, std::vector<std::string>* lines);
  const std::string& pending() const { return line_; }
  // Lines dropped for their length since the last call.
  size_t TakeDroppedLines();

 private:
  void Wipe();

  std::string line_;
  bool dropping_ = false;
  size_t dropped_ = 0;
};

// What a complete client line asks of the server: at most one response line to write.
struct LineOutcome {
  bool respond = false;
  String response;  // with its LF
};

// Handles one complete line (without LF) of `client`: a request is run and answered, an answer
// goes to `requests`, an empty or unknown line is only logged.
LineOutcome HandleClientLine(CommandHost* host, RequestTable* requests, const String& client,
                             std::string_view line);

}  // namespace watchdog

#endif  // UPDATER_WATCHDOG_PROTOCOL_H_
