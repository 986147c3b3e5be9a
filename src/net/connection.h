#ifndef UPDATER_NET_CONNECTION_H_
#define UPDATER_NET_CONNECTION_H_

// The system's own HTTP/1.0 client below the request format: one HTTPConnection per remote
// endpoint, each with a worker thread that drives a state machine over a plain TCP socket, and the
// network trace "logNet.txt".
//
// Timing: the step interval is the longest a worker waits, not a pause it serves. A worker with
// nothing to do waits for a request operation (connect, send, receive, disconnect, a snapshot
// request, destroyConnection, shutdown), which wakes it at once, or for the interval to pass; a
// worker whose state has work left (connecting, sending, closing) goes on at once. While a request
// is out it waits for the socket to become readable, one interval per step, so an idle connection
// still writes its "----- DONE -----" at most once per interval. Destroying a connection is seen
// within recv_poll_ms while it waits for data.
//
// Threads: the request operations (connect, disconnect, send, receive, the queries and the
// snapshot hand-over) are called from one caller thread (the transfer's). The worker runs step()
// and with it sendData, receiveData and checkForData. Locks: the process-wide socket lock (around
// every socket call and the on-line test, nothing else taken inside it; waits for readability are
// made outside it, so that a waiting connection holds up no other), the list lock (the worker
// deletes its connection under it, closing the socket under the socket lock), each connection's
// state lock (text lock inside it), and the process-wide log lock, always innermost. The wake-up
// lock of each connection and the lock of the change signal (below) are leaves: nothing is locked
// while either is held.
//
// Memory: a response is bounded by the limit its request was sent with (E407 beyond it). It is read
// into one buffer that grows in place (platform::ReservedBuffer) and is handed over as it is, so
// it is neither copied nor held twice. A failed allocation in the worker (std::bad_alloc, or a
// buffer the system refuses) never leaves the worker: the exchange ends with
// "E408: receiving failed (out of memory)" when it struck the read of a response, or "E408: step
// failed (out of memory)" elsewhere in a step, socket error -7, and the connection stays usable.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/reserved_memory.h"
#include "platform/sockets.h"

namespace net {

// Connection states, as getState returns them.
enum : int32_t {
  STATE_OFFLINE = 0,
  STATE_ONLINE = 1,
  STATE_CONNECTING = 2,
  STATE_CONNECTED = 3,
  STATE_SENDING = 4,
  STATE_RECEIVING = 5,
  STATE_RECEIVED = 6,
  STATE_DISCONNECTING = 7,
  STATE_INVALID = 8,
};

// Internal states of the worker's state machine (2 and 10 are never entered).
enum : int32_t {
  INTERNALSTATE_OFFLINE = 1,
  INTERNALSTATE_OFFLINE_TOCONNECT = 3,
  INTERNALSTATE_ONLINE = 4,
  INTERNALSTATE_ONLINE_TOCONNECT = 5,
  INTERNALSTATE_ONLINE_CONNECTED = 6,
  INTERNALSTATE_ONLINE_TOSEND = 7,
  INTERNALSTATE_ONLINE_TORECEIVE = 8,
  INTERNALSTATE_ONLINE_TODISCONNECT = 9,
};

// Socket error values that are not system codes.
constexpr int32_t kSocketErrorNotOnLine = -1;
constexpr int32_t kSocketErrorDroppedIdle = -2;
constexpr int32_t kSocketErrorTimeout = -5;
constexpr int32_t kSocketErrorTooLarge = -6;
constexpr int32_t kSocketErrorOutOfMemory = -7;

// Response sizes. Every response is counted in 32-bit counters and handed over with a terminating
// zero, so no request may accept more than kMaxResponseBytes. A request that names no limit of
// its own accepts kDefaultResponseLimit bytes (header and body together): enough for a version
// file or a packet, small enough that a hostile server cannot exhaust the memory of a 32-bit
// process. Owners that fetch larger files pass their own limit with the request.
constexpr int32_t kMaxResponseBytes = 0x7ffffffe;
constexpr int32_t kDefaultResponseLimit = 64 << 20;

// Times and sizes of the transport. The defaults are the production values; tests shorten them.
// Read by the worker threads at each use, so they may be changed while workers run.
// Every wait below ends early when what it waits for happens; the values bound it.
struct TransportLimits {
  // A worker's wait between steps, and each look for data while a request is out.
  std::atomic<int> step_interval_ms{200};
  // disconnect's wait for a connect under way before its second look.
  std::atomic<int> disconnect_retry_ms{200};
  // shutdown's wait between two looks at the list of connections.
  std::atomic<int> shutdown_poll_ms{200};
  // A read's wait for more bytes between two looks at the abort flag; also how soon a worker
  // waiting for data notices that its connection is being destroyed.
  std::atomic<int> recv_poll_ms{10};
  // Wait for the first readable byte after the request was sent, whole wall-clock seconds.
  std::atomic<int> response_timeout_s{60};
  // Longest silence once the response has begun before the read gives up (milliseconds).
  std::atomic<int> idle_timeout_ms{60000};
  // A transfer gives up when its connection has not reached STATE_CONNECTED after this long.
  std::atomic<int> transfer_guard_s{30};
  // Testing seam: when not 0, startup behaves as if the socket layer refused to start with this
  // cause.
  std::atomic<int> simulated_startup_failure{0};
  // Testing seam: when not 0, a response buffer of the worker whose allocation would bring the
  // bytes it holds for one response beyond this many fails as an exhausted heap does (throws
  // std::bad_alloc).
  std::atomic<int64_t> simulated_memory_limit{0};
  // Testing seam: when not 0, every name look-up takes this many milliseconds longer, as with a
  // slow name server (the socket lock is held meanwhile, as during a real look-up).
  std::atomic<int> simulated_lookup_delay_ms{0};
};
TransportLimits& transportLimits();
void resetTransportLimits();

// The change signal: a process-wide count of the changes of any connection that a transfer's step
// can see (its state pair, a snapshot made ready, a completed chunk of the response), so that the
// owner of transfers can step them when something happened instead of at a fixed cadence (see
// TransferWatch). Any thread may call these.
uint64_t transportChangeCount();
// Waits until the count differs from `seen` or timeout_ms have passed; returns the count then.
uint64_t waitForTransportChange(uint64_t seen, uint32_t timeout_ms);

class Connection {
 public:
  virtual ~Connection() = default;
  virtual bool hasStepped() = 0;
  virtual int32_t getState() = 0;
  // The waiting error text, once; none when no error is waiting.
  virtual std::optional<std::string> takeErrorText() = 0;
  virtual bool connect() = 0;
  virtual bool disconnect() = 0;
  virtual bool send(const char* bytes, int32_t length) = 0;
  // Hands over the response (length bytes and one zero byte after them; an empty buffer when
  // there is no data) and moves the state on. False, with an E104 error, outside STATE_RECEIVED.
  virtual bool receive(platform::ReservedBuffer* bytes, int32_t* length) = 0;
  virtual int32_t getReceivedCount() = 0;
  virtual void abortReceive() = 0;
  virtual bool isReceiveAborted() = 0;

 protected:
  std::atomic<int32_t> state_{STATE_OFFLINE};
};

class HTTPConnection : public Connection {
 public:
  static constexpr int kHostCapacity = 1024;  // host names up to 1 023 characters
  static constexpr int kRequestCapacity = 32768;
  static constexpr int kTextCapacity = 4096;
  static constexpr int32_t kChunkSize = 131070;
  // A snapshot carries at most the first kSnapshotCapacity bytes of the response: it serves to
  // find the header, and a header that has not ended by then is refused (see Transfer).
  static constexpr int32_t kSnapshotCapacity = 65536;

  // Process-wide layer. startup opens "logNet.txt" in the working folder and starts sockets;
  // shutdown destroys every connection, waits for their workers to end and closes the log.
  static void startup();
  static bool isStartedUp();
  static void shutdown();
  // A new connection with its worker running, registered in the connection list; none when the
  // layer is not started, a host name is too long or the thread cannot be created. The list
  // owns it: release it only with destroyConnection.
  static HTTPConnection* createConnection(const std::string& host, int32_t port,
                                          const std::string& proxyHost, int32_t proxyPort);
  // Aborts a running read and asks the worker to end; it deletes the connection. The caller must
  // not use it afterwards.
  static void destroyConnection(HTTPConnection* connection);

  ~HTTPConnection() override;
  HTTPConnection(const HTTPConnection&) = delete;
  HTTPConnection& operator=(const HTTPConnection&) = delete;

  bool hasStepped() override;
  int32_t getState() override;
  std::optional<std::string> takeErrorText() override;
  bool connect() override;
  bool disconnect() override;
  // Queues a request whose response may have at most kDefaultResponseLimit bytes.
  bool send(const char* bytes, int32_t length) override;
  // Queues a request whose response may have at most response_limit bytes (clamped to
  // 1 ... kMaxResponseBytes); a longer one ends the exchange with E407 once the limit is passed.
  // Clears the receive-aborted flag: an abort belongs to the exchange it was meant for.
  bool send(const char* bytes, int32_t length, int32_t response_limit);
  // disconnect() for an owner that abandons its exchange (the transfer's destructor): the second
  // look also ends, within the same retry time, as soon as the connection is idle, because then
  // no connected state can come without a connect from this caller; the outcome is the one
  // disconnect() reaches, without serving the retry time.
  bool disconnectAbandoned();
  // connect() with a request queued behind it: the worker sends it as soon as the connection is
  // made, as send(bytes, length, response_limit) would have, so that an owner that looks at a slow
  // cadence does not spend a look between the two. A failed connect drops it; so does an abort
  // (abortReceive) that comes before the connection is made, which leaves the connection
  // connected for the abandoning owner to close.
  bool connectAndSend(const char* bytes, int32_t length, int32_t response_limit);
  bool receive(platform::ReservedBuffer* bytes, int32_t* length) override;
  int32_t getReceivedCount() override;
  // Makes the worker's read end with what has arrived, at its next look: between two reads of the
  // socket, so it never waits for a whole chunk. Kept until the next request is queued, so an
  // abort that comes before the first byte of the response still ends the read.
  void abortReceive() override;
  bool isReceiveAborted() override;

  // What the worker held for the current or last response (read from any thread): the largest
  // number of response bytes committed at once, and the bytes it copied into snapshots. The
  // first stays within the request's limit and one byte more (which tells a longer response),
  // except in a process that cannot reserve that much address space in one piece: its buffer
  // moves to a larger piece when full, holding both for a moment.
  int64_t peakHeldBytes() const { return peak_held_bytes_.load(); }
  int64_t snapshotBytesCopied() const { return snapshot_bytes_copied_.load(); }

  virtual std::string getStatusText();
  virtual std::string getServerText();
  // One step of the worker (public for the worker thread only).
  virtual void step();
  virtual int32_t sendData(const char* bytes, int32_t length);
  virtual int32_t receiveData(platform::ReservedBuffer* data, int32_t* length);
  virtual int32_t checkForData();

  bool requestSnapshot();
  bool takeSnapshot(std::unique_ptr<char[]>* bytes, int32_t* length);

  // Request texts, built in the connection's request buffer and valid until the next build.
  // None, with an error text waiting, when the request would not fit the buffer.
  const char* buildGetHeader(const std::string& path);
  const char* buildPostHeader(const std::string& path, const std::string& body);

  const std::string& host() const { return host_; }
  int32_t port() const { return port_; }
  const std::string& proxyHost() const { return proxy_host_; }
  int32_t proxyPort() const { return proxy_port_; }
  int32_t internalState() const { return internal_state_.load(std::memory_order_acquire); }
  uint32_t identity() const { return identity_; }

 private:
  HTTPConnection(const std::string& host, int32_t port, const std::string& proxyHost,
                 int32_t proxyPort);
  static void workerMain(HTTPConnection* connection);
  // Wakes the worker from its wait between steps (any thread; not after destroyConnection).
  void wake();
  // Worker: waits until woken (only by destroyConnection when requests_count is false) or until
  // the deadline.
  void waitForRequest(std::chrono::steady_clock::time_point deadline, bool requests_count);
  // Worker: whether the state left by a step (begun in internal state `before`) has work for the
  // next step at once.
  bool hasWorkNow(int32_t before);
  // Worker: waits until the socket is readable, the step's deadline has passed or the connection
  // is being destroyed. Outside the socket lock; checkForData then decides.
  void waitForData();
  bool disconnectWithin(bool until_settled);
  // Caller: takes a copy of the request into request_ (caller's while idle or connected).
  void storeRequest(const char* bytes, int32_t length, int32_t response_limit);
  // Worker, once connected: sends the request that connectAndSend queued, if any.
  void sendQueuedRequest();
  // Worker, when a connect fails: the queued request goes with it.
  void dropQueuedRequest();

  // The one place where the state pair changes (and is traced). With expected_internal >= 0 the
  // change happens only while the internal state still has that value; returns whether it
  // happened. With report_error the status of the new pair is appended to the error text and the
  // error flag raised before the new pair becomes visible to the caller.
  bool changeState(int32_t expected_internal, int32_t state, int32_t internal_state,
                   bool report_error = false);
  std::string statusText(int32_t state, int32_t internal_state);
  void beginActiveStep(const char* name);
  void onLineTest();
  void stepOffline();
  void stepOfflineToConnect();
  void stepOnline();
  void stepToConnect();
  void stepConnected();
  void stepToSend();
  void stepToReceive();
  void stepToDisconnect();

  void setError(const char* text, bool withStatus);
  // Appends " =>" (with arrow) and " (" + status + ")" to the error text; returns the new text.
  std::string appendErrorStatus(bool arrow, const std::string& status);
  void failRequest(const char* text);  // setError with status and the error flag
  void log(const char* format, ...);
  bool buildRequest(const std::string& method, const std::string& path, const std::string* body);
  void freeSnapshot();
  // Ends the exchange with E408 after an allocation of a step failed (worker only; allocates as
  // little as it can, and leaves the state for the next step when even that fails).
  void failOnAllocation();

  const uint32_t identity_;
  std::string host_;
  int32_t port_;
  std::string proxy_host_;
  int32_t proxy_port_;
  std::atomic<bool> use_proxy_{false};
  std::atomic<int32_t> internal_state_{INTERNALSTATE_OFFLINE};
  std::atomic<int32_t> last_internal_state_{0};
  std::atomic<uint32_t> connected_state_flags_{0};
  std::atomic<bool> on_line_{false};
  int32_t on_line_countdown_ = 0;  // worker only
  std::atomic<bool> error_flag_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> destroy_requested_{false};
  std::atomic<bool> stepped_{false};
  int64_t send_time_ = 0;  // worker only
  std::atomic<int32_t> received_total_{0};
  std::atomic<bool> receive_aborted_{false};
  std::unique_ptr<char[]> snapshot_;
  int32_t snapshot_length_ = 0;
  std::atomic<bool> snapshot_requested_{false};
  std::atomic<bool> snapshot_ready_{false};
  std::atomic<int32_t> socket_error_{0};
  std::atomic<int32_t> step_count_{0};
  std::mutex text_mutex_;  // guards error_text_
  std::string error_text_;
  platform::Socket socket_;
  // Owned by whoever the state pair says: the caller before a send, the worker while sending.
  std::unique_ptr<char[]> request_;
  int32_t request_length_ = 0;
  // The response: the worker's while receiving, the caller's in STATE_RECEIVED.
  platform::ReservedBuffer data_;
  int32_t data_length_ = 0;
  // Largest response of the current exchange: set with the request, read by the worker.
  std::atomic<int32_t> response_limit_{kDefaultResponseLimit};
  // Set by connectAndSend with the connect; the worker takes it once the connect has ended.
  std::atomic<bool> send_after_connect_{false};
  enum class ReadFailure { kNone, kTooLarge, kOutOfMemory };
  ReadFailure read_failure_ = ReadFailure::kNone;  // worker only: why receiveData returned -1
  int64_t held_bytes_ = 0;                         // worker only: response bytes allocated now
  std::atomic<int64_t> peak_held_bytes_{0};
  std::atomic<int64_t> snapshot_bytes_copied_{0};
  int last_call_error_ = 0;  // worker only: socket error of the last sendData
  char request_text_[kRequestCapacity];
  std::mutex state_mutex_;  // around every change of the state pair
  // The worker's wake-up. destroy_requested_ and started_ are also set under wake_mutex_, so that
  // the worker cannot miss them between its look and its wait.
  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  bool wake_pending_ = false;  // under wake_mutex_
  // Worker only: when the running step's interval ends (the wait for data ends there).
  std::chrono::steady_clock::time_point step_deadline_;
};

// The connection that all transfers share (caller thread only).
extern HTTPConnection* currentConnection;
// Destroys the current connection and clears the pointer.
void dropCurrentConnection();

}  // namespace net

#endif  // UPDATER_NET_CONNECTION_H_
