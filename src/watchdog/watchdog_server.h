#ifndef UPDATER_WATCHDOG_WATCHDOG_SERVER_H_
#define UPDATER_WATCHDOG_WATCHDOG_SERVER_H_

// The watchdog server: it starts client programs (the game) with pipes as their standard streams,
// answers the line protocol they write, keeps the parameters that clients and the updater share,
// and reports a client that ends with a non-zero code, or cannot be started, to an exit callback.
//
// Main thread only. All work on the pipes happens inside Poll; nothing here ever waits for a
// client. A response that does not fit into a client's input pipe waits in the server and goes out
// on later polls, so a client that writes much and reads nothing stalls but never stalls the
// server.
//
// The server owns its clients. Destroying it closes their pipes and ends the ones still running.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/string.h"
#include "core/tarray.h"
#include "core/thashtable.h"
#include "platform/child_process.h"
#include "watchdog/protocol.h"

namespace watchdog {

// Called when a client ends with a non-zero code, and with -1000 when it cannot be started:
// the client's executable, its arguments, the code and its log file name.
using ExitCallback = std::function<void(const String& executable, const String& arguments,
                                        int32_t code, const String& log_file)>;

// The code the exit callback gets for a client that could not be started.
constexpr int32_t kClientNotStarted = -1000;

// Response bytes kept for one client that does not read its input; a response beyond this is
// dropped (logged), so a client that never reads cannot make the server grow without end.
constexpr size_t kMaxPendingInput = 4 * 1024 * 1024;

class WinWatchdogServer : public CommandHost {
 public:
  WinWatchdogServer() = default;
  WinWatchdogServer(const WinWatchdogServer&) = delete;
  WinWatchdogServer& operator=(const WinWatchdogServer&) = delete;
  virtual ~WinWatchdogServer();

  // Stored only; nothing consults it.
  void SetTimeout(int32_t milliseconds) { timeout_ = milliseconds; }
  // Nothing to do: the server works in Poll.
  void Update() {}
  bool IsServer() const { return true; }

  // Remembers the name, the command line (placed into every client's command line) and the
  // callback. The "command" options of that line are carried out by RunStartCommand, one per
  // option, by whoever parses the line.
  void Start(const String& server_name, const String& command_line, ExitCallback callback);
  // One "command" option's value as a request of the server itself; the response goes to the log
  // only ("executing '%s'", then "response '%s'").
  void RunStartCommand(const String& command);

  // Starts a client: the command line is the executable, a blank, the server's command line, a
  // blank and `arguments`. False (and the exit callback with kClientNotStarted and the arguments
  // as given) when it cannot be started.
  bool Execute(const String& name, const String& executable, const String& arguments,
               const String& log_file) override;
  // Records a client to start when no client runs any more, and drops the exit callback: no later
  // exit of any client is reported.
  void Schedule(const String& name, const String& executable, const String& arguments,
                const String& log_file) override;
  void SetParameter(const String& name, const String& value) override;
  String GetParameter(const String& name) override;
  // The text in UTF-8 and a line feed on standard output.
  void LogToConsole(const std::u16string& text) override;

  // One round: each running client's exit code is asked for; an ended one is reported (non-zero
  // code, callback set) and its slot emptied without reading what it left in its pipe; a running
  // one gets its waiting responses and has its waiting output read and answered. When no client
  // runs, the scheduled records are started (and forgotten). True while a client runs or was
  // just started.
  bool Poll();

  // Sends a request of the server to the last started client of that name; its id, or -1 when
  // no such client runs or the line cannot be handed over ("process %s not found", "could not
  // send request!"). The answer arrives in a later Poll.
  int32_t SendRequest(const String& client, const String& command, const TArray<String>& arguments);
  // False while the request is unanswered or for an unknown id; otherwise its outcome, and the
  // request is forgotten.
  bool QueryRequest(int32_t id, bool* failed, TArray<String>* results);

  // A started client's record.
  struct Client {
    String name;
    String executable;
    String arguments;  // the server's command line, a blank and the arguments given
    String log_file;
    platform::ChildProcess process;
    LineAssembler line;
    std::string pending_input;  // responses not yet taken by the client's input pipe
  };

  // Client slots in start order; an ended client's slot is null and stays.
  const std::vector<std::unique_ptr<Client>>& clients() const { return clients_; }
  const String& server_name() const { return server_name_; }
  const String& server_command_line() const { return server_command_line_; }
  int32_t timeout() const { return timeout_; }

 private:
  struct Scheduled {
    String name;
    String executable;
    String arguments;
    String log_file;
  };

  std::unique_ptr<Client> CreateClientProcess(const String& name, const String& executable,
                                              const String& arguments, const String& log_file);
  void ReadClientLines(Client* client);
  // Queues `bytes` for the client and hands over what its pipe takes now. False when the client
  // can no longer read or its queue is full.
  bool SendToClient(Client* client, const std::string& bytes);
  bool FlushInput(Client* client);

  std::vector<std::unique_ptr<Client>> clients_;
  String server_command_line_;
  ExitCallback exit_callback_;
  THashTable<String, String> parameters_{128};
  std::vector<Scheduled> scheduled_;
  RequestTable requests_;
  String server_name_;
  int32_t timeout_ = 60000;
};

}  // namespace watchdog

#endif  // UPDATER_WATCHDOG_WATCHDOG_SERVER_H_
