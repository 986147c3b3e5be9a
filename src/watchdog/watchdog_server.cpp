/*
 * Starts client programs with the server's command line spliced into theirs, then drives them from
 * repeated Poll calls: each round reaps ended clients, pushes queued responses into their input
 * pipes, and reads and answers the complete lines they wrote. Start must come before Execute,
 * because CreateClientProcess reads server_command_line_. Responses sit in each client's
 * pending_input until the pipe takes them. Answers to the server's own requests are kept in
 * requests_ until QueryRequest collects them. Records left by Schedule start only in a Poll round
 * that finds every slot empty or ended.
 */
#include "watchdog/watchdog_server.h"

#include <string_view>
#include <utility>

#include "core/text.h"
#include "log/log.h"
#include "platform/own_process.h"

namespace watchdog {

WinWatchdogServer::~WinWatchdogServer() = default;

// A second call replaces the line and the callback; clients already started keep the arguments
// they were given.
void WinWatchdogServer::Start(const String& server_name, const String& command_line,
                              ExitCallback callback) {
  server_command_line_ = command_line;
  exit_callback_ = std::move(callback);
  server_name_ = server_name;
}

void WinWatchdogServer::RunStartCommand(const String& command) {
  LogInfo("executing '%s'", command.text());
  String response;
  // The response is only logged; a request that fails leaves no other trace.
  RunCommand(this, server_name_, command.view(), &response);
  LogInfo("response '%s'", response.text());
}

bool WinWatchdogServer::Execute(const String& name, const String& executable,
                                const String& arguments, const String& log_file) {
  std::unique_ptr<Client> client = CreateClientProcess(name, executable, arguments, log_file);
  if (client) {
    clients_.push_back(std::move(client));
    return true;
  }
  // Copied for the same reason as in Poll: a Schedule made inside the callback clears
  // exit_callback_ while it runs.
  if (exit_callback_) {
    ExitCallback callback = exit_callback_;
    callback(executable, arguments, kClientNotStarted, log_file);
  }
  return false;
}

std::unique_ptr<WinWatchdogServer::Client> WinWatchdogServer::CreateClientProcess(
    const String& name, const String& executable, const String& arguments, const String& log_file) {
  // For example, executable "game.exe", server line "--x" and arguments "-y" give "game.exe --x
  // -y".
  String command_line = executable;
  command_line += " ";
  command_line += server_command_line_;
  command_line += " ";
  command_line += arguments;
  std::u16string wide;
  AnsiToWide(command_line.view(), &wide);

  auto client = std::make_unique<Client>();
  // The pipes, their inheritance and the duplication of this side's ends are the child
  // process's business; what remains to fail here is the start itself.
  if (!client->process.Start(wide)) {
    LogErrorW(u"WinWatchdogServer: could not create process");
    return nullptr;
  }
  client->name = name;
  client->executable = executable;
  // Unlike the failure path in Execute, the stored arguments include the server's line, and later
  // exit reports carry them.
  client->arguments = server_command_line_;
  client->arguments += " ";
  client->arguments += arguments;
  client->log_file = log_file;
  return client;
}

void WinWatchdogServer::Schedule(const String& name, const String& executable,
                                 const String& arguments, const String& log_file) {
  scheduled_.push_back(Scheduled{name, executable, arguments, log_file});
  // Clearing the callback also silences the exit of the scheduled client itself.
  exit_callback_ = nullptr;
}

void WinWatchdogServer::SetParameter(const String& name, const String& value) {
  // Looked up first so that a second set overwrites the value instead of adding a duplicate key.
  if (String* stored = parameters_.Find(name)) {
    *stored = value;
  } else {
    parameters_.Insert(name, value);
  }
}

String WinWatchdogServer::GetParameter(const String& name) {
  const String* stored = parameters_.Find(name);
  // An unknown name and an empty value both come back as an empty String.
  return stored != nullptr ? *stored : String();
}

void WinWatchdogServer::LogToConsole(const std::u16string& text) {
  std::string bytes;
  Utf16ToUtf8(text, &bytes);  // a lone surrogate becomes '?', which is all the console needs
  bytes += "\n";
  platform::WriteStdout(bytes);
}

bool WinWatchdogServer::Poll() {
  bool all_ended = true;
  // By index: a request of one client may start another, which lands at the end.
  for (size_t i = 0; i < clients_.size(); ++i) {
    Client* client = clients_[i].get();
    if (client == nullptr) continue;
    int code = platform::kStillActive;
    // If ExitCode fails, the client counts as running and is still read and written.
    if (client->process.ExitCode(&code) && code != platform::kStillActive) {
      if (code != 0 && exit_callback_) {
        // A copy runs: the callback may schedule a client, which replaces the stored one.
        ExitCallback callback = exit_callback_;
        callback(client->executable, client->arguments, code, client->log_file);
      }
      // The slot stays as null, so the indices of later clients do not shift during this loop.
      clients_[i].reset();
      continue;
    }
    all_ended = false;
    // Queued responses go out before new lines are read, so older answers reach the client first.
    FlushInput(client);
    ReadClientLines(client);
  }
  if (all_ended && !scheduled_.empty()) {
    // Taken off the list: left there, they would start again every time no client runs.
    std::vector<Scheduled> due;
    due.swap(scheduled_);
    for (const Scheduled& record : due) {
      // This round reports activity even if the Execute fails; the next Poll then finds nothing
      // running.
      all_ended = false;
      Execute(record.name, record.executable, record.arguments, record.log_file);
    }
  }
  return !all_ended;
}

void WinWatchdogServer::ReadClientLines(Client* client) {
  size_t waiting = 0;
  if (!client->process.Available(&waiting)) {
    LogError("could not peek pipe");
    return;
  }
  // Only what waits now: more may arrive while we read, and it is the next poll's.
  std::string bytes(waiting, '\0');
  size_t got = 0;
  while (got < waiting) {
    size_t n = 0;
    if (!client->process.Read(&bytes[got], waiting - got, &n)) {
      LogError("could not read from pipe");
      return;
    }
    // A zero-byte read ends the loop early, and the resize below drops the unread tail.
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  std::vector<std::string> lines;
  // Only complete lines come out; a partial line is kept for the next poll, so a request split
  // across polls is handled once.
  client->line.Feed(bytes, &lines);
  for (size_t n = client->line.TakeDroppedLines(); n > 0; --n) {
    LogError("got overlong line from client");
  }
  for (const std::string& line : lines) {
    LineOutcome outcome = HandleClientLine(this, &requests_, client->name, line);
    if (outcome.respond && !SendToClient(client, std::string(outcome.response.view()))) {
      LogError("could not write response!");
    }
  }
}

bool WinWatchdogServer::SendToClient(Client* client, const std::string& bytes) {
  // With 4 MiB minus 10 bytes already pending, a 20-byte response is refused whole, and the
  // pending bytes stay as they were.
  if (client->pending_input.size() + bytes.size() > kMaxPendingInput) {
    return false;
  }
  client->pending_input += bytes;
  return FlushInput(client);
}

bool WinWatchdogServer::FlushInput(Client* client) {
  if (client->pending_input.empty()) return true;
  size_t written = 0;
  if (!client->process.Write(client->pending_input.data(), client->pending_input.size(),
                             &written)) {
    client->pending_input.clear();  // nobody will read it any more
    return false;
  }
  // A partial write keeps the rest for the next FlushInput.
  client->pending_input.erase(0, written);
  return true;
}

int32_t WinWatchdogServer::SendRequest(const String& client_name, const String& command,
                                       const TArray<String>& arguments) {
  Client* target = nullptr;
  // Searched from the end so that the latest client of that name is chosen; null slots are
  // skipped.
  for (auto it = clients_.rbegin(); it != clients_.rend(); ++it) {
    if (*it && (*it)->name == client_name) {
      target = it->get();
      break;
    }
  }
  if (target == nullptr) {
    LogError("process %s not found", client_name.text());
    return -1;
  }
  String line = ServerRequestLine(command, arguments);
  if (!SendToClient(target, std::string(line.view()))) {
    LogError("could not send request!");
    return -1;
  }
  // The id is recorded only after a successful send, so a failed send uses up no id.
  return requests_.Record(client_name, command);
}

bool WinWatchdogServer::QueryRequest(int32_t id, bool* failed, TArray<String>* results) {
  return requests_.Query(id, failed, results);
}

}  // namespace watchdog
