#include "net/connection.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"

namespace net {

HTTPConnection* currentConnection = nullptr;

namespace {

// Process-wide state of the layer. Never destroyed: a worker may still be ending while static
// destructors run.
struct Layer {
  std::mutex socket_mutex;
  std::mutex list_mutex;
  std::condition_variable list_changed;      // a worker removed its connection
  std::mutex log_mutex;                      // innermost: nothing else is locked while it is held
  std::vector<HTTPConnection*> connections;  // under list_mutex
  std::atomic<bool> started{false};
  std::FILE* log_file = nullptr;  // under log_mutex
  // The change signal (a leaf lock).
  std::mutex change_mutex;
  std::condition_variable changed;
  uint64_t changes = 0;  // under change_mutex
};

Layer& layer() {
  static Layer* instance = new Layer;
  return *instance;
}

uint32_t ProcessClockMs() {
  static const uint32_t start = platform::TickCount();
  return platform::TickCount() - start;
}

void WriteLogLine(uint32_t identity, const char* message) {
  uint32_t clock = ProcessClockMs();
  Layer& l = layer();
  std::lock_guard<std::mutex> lock(l.log_mutex);
  if (l.log_file == nullptr) return;
  std::fprintf(l.log_file, "(%x) %s (clock:%i)\n", identity, message, static_cast<int>(clock));
  std::fflush(l.log_file);
}

void VLog(uint32_t identity, const char* format, va_list args) {
  char buffer[HTTPConnection::kTextCapacity + 256];
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  WriteLogLine(identity, buffer);
}

// Trace of the static operations, which belong to no connection.
void LogStatic(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VLog(0, format, args);
  va_end(args);
}

const char kOpenedBanner[] =
    "============================== LOGFILE OPENED ==============================";
const char kClosedBanner[] =
    "============================== LOGFILE CLOSED ==============================";

std::atomic<uint32_t> next_identity{1};

using SteadyClock = std::chrono::steady_clock;

std::chrono::milliseconds Ms(int milliseconds) {
  return std::chrono::milliseconds(std::max(0, milliseconds));
}

void SignalChange() {
  Layer& l = layer();
  {
    std::lock_guard<std::mutex> lock(l.change_mutex);
    ++l.changes;
  }
  l.changed.notify_all();
}

int64_t WallClockSeconds() { return platform::WallClockMs() / 1000; }

std::string PortSuffix(int32_t port) { return port == 80 ? "" : ":" + std::to_string(port); }

}  // namespace

TransportLimits& transportLimits() {
  static TransportLimits* limits = new TransportLimits;
  return *limits;
}

void resetTransportLimits() {
  TransportLimits defaults_source;
  TransportLimits& l = transportLimits();
  l.step_interval_ms = defaults_source.step_interval_ms.load();
  l.disconnect_retry_ms = defaults_source.disconnect_retry_ms.load();
  l.shutdown_poll_ms = defaults_source.shutdown_poll_ms.load();
  l.recv_poll_ms = defaults_source.recv_poll_ms.load();
  l.response_timeout_s = defaults_source.response_timeout_s.load();
  l.idle_timeout_ms = defaults_source.idle_timeout_ms.load();
  l.transfer_guard_s = defaults_source.transfer_guard_s.load();
  l.simulated_startup_failure = 0;
  l.simulated_memory_limit = 0;
  l.simulated_lookup_delay_ms = 0;
}

uint64_t transportChangeCount() {
  Layer& l = layer();
  std::lock_guard<std::mutex> lock(l.change_mutex);
  return l.changes;
}

uint64_t waitForTransportChange(uint64_t seen, uint32_t timeout_ms) {
  Layer& l = layer();
  std::unique_lock<std::mutex> lock(l.change_mutex);
  l.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                     [&l, seen] { return l.changes != seen; });
  return l.changes;
}

void dropCurrentConnection() {
  HTTPConnection::destroyConnection(currentConnection);
  currentConnection = nullptr;
}

// --- the layer ---------------------------------------------------------------------------------

void HTTPConnection::startup() {
  Layer& l = layer();
  {
    std::lock_guard<std::mutex> lock(l.log_mutex);
    if (l.log_file == nullptr) {
      l.log_file = platform::OpenFile("logNet.txt", "w");
      if (l.log_file != nullptr) {
        std::fputs(kOpenedBanner, l.log_file);
        std::fputs("\n", l.log_file);
        std::fflush(l.log_file);
      }
    }
  }
  LogStatic(">HTTPConnection::startup");
  if (l.started.load()) {
    LogStatic("E901: already started up");
    return;
  }
  LogStatic("::WSAStartup");
  int cause = 0;
  bool ok;
  {
    std::lock_guard<std::mutex> lock(l.socket_mutex);
    cause = transportLimits().simulated_startup_failure.load();
    ok = cause == 0 && platform::SocketStartup(&cause);
  }
  if (!ok) {
    LogStatic("E911: startup failed (socket startup) (cause: %i)", cause);
    return;
  }
  l.started.store(true);
}

bool HTTPConnection::isStartedUp() {
  LogStatic(">HTTPConnection::isStartedUp");
  bool started = layer().started.load();
  LogStatic(started ? "started up" : "not started up");
  return started;
}

void HTTPConnection::shutdown() {
  Layer& l = layer();
  LogStatic(">HTTPConnection::shutdown");
  if (!l.started.load()) {
    LogStatic("E902: not started up");
  } else {
    {
      std::lock_guard<std::mutex> lock(l.list_mutex);
      for (HTTPConnection* connection : l.connections) destroyConnection(connection);
    }
    // Every connection is gone now; the shared pointer would dangle.
    currentConnection = nullptr;
    {
      // A look at least every poll interval, and at once when a worker has removed its connection.
      std::unique_lock<std::mutex> lock(l.list_mutex);
      while (!l.connections.empty()) {
        l.list_changed.wait_for(lock, Ms(transportLimits().shutdown_poll_ms.load()));
      }
    }
    LogStatic("::WSACleanup");
    bool ok;
    int cause = 0;
    {
      std::lock_guard<std::mutex> lock(l.socket_mutex);
      ok = platform::SocketCleanup();
      if (!ok) cause = platform::SocketLastError();
    }
    if (!ok) LogStatic("E912: error during shutdown (socket cleanup) (cause: %i)", cause);
    l.started.store(false);
  }
  std::lock_guard<std::mutex> lock(l.log_mutex);
  if (l.log_file != nullptr) {
    std::fputs(kClosedBanner, l.log_file);
    std::fputs("\n", l.log_file);
    std::fclose(l.log_file);
    l.log_file = nullptr;
  }
}

HTTPConnection* HTTPConnection::createConnection(const std::string& host, int32_t port,
                                                 const std::string& proxyHost, int32_t proxyPort) {
  Layer& l = layer();
  LogStatic(">#HTTPConnection::createConnection");
  if (!l.started.load()) {
    LogStatic("E902: not started up");
    return nullptr;
  }
  if (host.size() >= static_cast<size_t>(kHostCapacity) ||
      proxyHost.size() >= static_cast<size_t>(kHostCapacity)) {
    LogStatic("E002: host name too long");
    return nullptr;
  }
  HTTPConnection* connection = new HTTPConnection(host, port, proxyHost, proxyPort);
  LogStatic("connection newed");
  connection->step_count_.store(0);
  LogStatic("CreateThread");
  try {
    std::thread worker(workerMain, connection);
    worker.detach();  // the worker deletes the connection, and with it ends itself
  } catch (const std::system_error& e) {
    LogStatic("E001: failed to create thread (cause %i)", e.code().value());
    delete connection;
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(l.list_mutex);
    l.connections.push_back(connection);
  }
  {
    std::lock_guard<std::mutex> lock(connection->wake_mutex_);
    connection->started_.store(true);
    connection->wake_cv_.notify_one();
  }
  return connection;
}

void HTTPConnection::destroyConnection(HTTPConnection* connection) {
  WriteLogLine(connection != nullptr ? connection->identity_ : 0,
               ">#HTTPConnection::destroyConnection");
  if (connection == nullptr) return;
  connection->stepped_.store(false);
  // A read in progress ends at its next look instead of running to the end of the response.
  // Before destroy_requested_: once that is set, the worker may delete the connection.
  connection->abortReceive();
  // Set and signalled under the wake-up lock, which the worker takes once more before it deletes
  // the connection: this call has left the connection by then.
  std::lock_guard<std::mutex> lock(connection->wake_mutex_);
  connection->destroy_requested_.store(true);
  connection->wake_cv_.notify_one();
}

void HTTPConnection::workerMain(HTTPConnection* connection) {
  {
    std::unique_lock<std::mutex> lock(connection->wake_mutex_);
    connection->wake_cv_.wait(lock, [connection] {
      return connection->started_.load() || connection->destroy_requested_.load();
    });
  }
  while (!connection->destroy_requested_.load()) {
    connection->step_deadline_ = SteadyClock::now() + Ms(transportLimits().step_interval_ms.load());
    int32_t before = connection->internalState();
    try {
      connection->step();
    } catch (const std::bad_alloc&) {
      // An exception leaving the thread would end the process: the exchange fails instead.
      connection->failOnAllocation();
    }
    if (connection->hasWorkNow(before)) continue;
    // While a request is out the interval is served whatever the caller asks, so that a silent
    // server's trace grows by one step per interval, not per look of the caller.
    connection->waitForRequest(connection->step_deadline_,
                               connection->internalState() != INTERNALSTATE_ONLINE_TORECEIVE);
  }
  { std::lock_guard<std::mutex> lock(connection->wake_mutex_); }
  Layer& l = layer();
  {
    // Deleted under the list lock, so that an empty list means every connection is gone.
    std::lock_guard<std::mutex> lock(l.list_mutex);
    l.connections.erase(std::remove(l.connections.begin(), l.connections.end(), connection),
                        l.connections.end());
    delete connection;
  }
  l.list_changed.notify_all();
}

void HTTPConnection::wake() {
  std::lock_guard<std::mutex> lock(wake_mutex_);
  wake_pending_ = true;
  wake_cv_.notify_one();
}

void HTTPConnection::waitForRequest(SteadyClock::time_point deadline, bool requests_count) {
  std::unique_lock<std::mutex> lock(wake_mutex_);
  wake_cv_.wait_until(lock, deadline, [this, requests_count] {
    return (requests_count && wake_pending_) || destroy_requested_.load();
  });
  if (requests_count) wake_pending_ = false;
}

bool HTTPConnection::hasWorkNow(int32_t before) {
  switch (internalState()) {
    case INTERNALSTATE_OFFLINE_TOCONNECT:
    case INTERNALSTATE_ONLINE_TOCONNECT:
    case INTERNALSTATE_ONLINE_TOSEND:
    case INTERNALSTATE_ONLINE_TODISCONNECT:
      return true;
    case INTERNALSTATE_ONLINE_TORECEIVE:
      // Just sent: the first look comes at once. Otherwise the step has waited for data until its
      // deadline; had it come back earlier without data (the look disagreeing with the wait), the
      // rest of the interval is waited out first.
      return before != INTERNALSTATE_ONLINE_TORECEIVE || SteadyClock::now() >= step_deadline_;
    default:
      return false;  // idle or connected: nothing until the caller asks
  }
}

// --- one connection ----------------------------------------------------------------------------

HTTPConnection::HTTPConnection(const std::string& host, int32_t port, const std::string& proxyHost,
                               int32_t proxyPort)
    : identity_(next_identity.fetch_add(1)),
      host_(host),
      port_(port),
      proxy_host_(proxyHost.empty() ? host : proxyHost),
      proxy_port_(proxyHost.empty() ? port : proxyPort) {
  request_text_[0] = 0;
  // Known before the first connect, so that a request can be built to go out with it.
  use_proxy_.store(host_ != proxy_host_ || port_ != proxy_port_);
  log(">HTTPConnection::HTTPConnection");
  log("########## CONNECTION CREATED ##########");
}

HTTPConnection::~HTTPConnection() {
  log(">HTTPConnection::~HTTPConnection");
  if (socket_.valid()) {
    std::lock_guard<std::mutex> lock(layer().socket_mutex);
    socket_.Close();
  }
  request_.reset();
  data_.Release();
  snapshot_.reset();
  log("########## CONNECTION DESTROYED ##########");
}

void HTTPConnection::log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VLog(identity_, format, args);
  va_end(args);
}

bool HTTPConnection::changeState(int32_t expected_internal, int32_t state, int32_t internal_state,
                                 bool report_error) {
  int32_t old_state;
  int32_t old_internal;
  std::string error_copy;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    old_internal = internal_state_.load(std::memory_order_relaxed);
    if (expected_internal >= 0 && old_internal != expected_internal) return false;
    old_state = state_.load(std::memory_order_relaxed);
    if (report_error) {
      // The error is complete before the new pair is visible: whoever sees the pair sees the
      // error too.
      error_copy = appendErrorStatus(true, statusText(state, internal_state));
      error_flag_.store(true);
    }
    state_.store(state, std::memory_order_release);
    internal_state_.store(internal_state, std::memory_order_release);
  }
  log("state %i/%i -> %i/%i", old_state, old_internal, state, internal_state);
  if (report_error) {
    log("[E]addESt.:");
    log("%s", error_copy.c_str());
  }
  SignalChange();
  return true;
}

std::string HTTPConnection::statusText(int32_t state, int32_t internal_state) {
  char text[kTextCapacity];
  std::snprintf(text, sizeof(text), "State:%i, IntSt.(+LastAIntSt.):%i(%i), ConnSt.:%u / ESock.:%i",
                static_cast<int>(state), static_cast<int>(internal_state),
                static_cast<int>(last_internal_state_.load()),
                static_cast<unsigned>(connected_state_flags_.load()),
                static_cast<int>(socket_error_.load()));
  return text;
}

std::string HTTPConnection::getStatusText() {
  return statusText(state_.load(), internal_state_.load());
}

std::string HTTPConnection::getServerText() {
  std::string text = "Game-Server: " + host_ + ":" + std::to_string(port_);
  if (proxy_host_ != host_ || proxy_port_ != port_) {
    text += "   Proxy-Server: " + proxy_host_ + ":" + std::to_string(proxy_port_);
  } else {
    text += "   no Proxy-Server";
  }
  return text.substr(0, kTextCapacity - 1);
}

void HTTPConnection::setError(const char* text, bool withStatus) {
  std::string status = withStatus ? getStatusText() : std::string();
  std::string copy;
  {
    std::lock_guard<std::mutex> lock(text_mutex_);
    error_text_ = text;
    if (withStatus) error_text_ += " (" + status + ")";
    if (error_text_.size() > kTextCapacity - 1) error_text_.resize(kTextCapacity - 1);
    copy = error_text_;
  }
  log("[E]setE.:");
  log("%s", copy.c_str());
}

std::string HTTPConnection::appendErrorStatus(bool arrow, const std::string& status) {
  std::lock_guard<std::mutex> lock(text_mutex_);
  if (arrow) error_text_ += " =>";
  error_text_ += " (" + status + ")";
  if (error_text_.size() > kTextCapacity - 1) error_text_.resize(kTextCapacity - 1);
  return error_text_;
}

void HTTPConnection::failRequest(const char* text) {
  setError(text, true);
  error_flag_.store(true);
}

// --- request operations (caller thread) ------------------------------------------------------

bool HTTPConnection::hasStepped() { return stepped_.load(); }

int32_t HTTPConnection::getState() { return state_.load(std::memory_order_acquire); }

std::optional<std::string> HTTPConnection::takeErrorText() {
  if (!error_flag_.exchange(false)) return std::nullopt;
  std::lock_guard<std::mutex> lock(text_mutex_);
  return error_text_;
}

bool HTTPConnection::connect() {
  log(">HTTPConnection::connect");
  // Conditional changes: a worker step that meets this call finds the internal state moved on
  // and leaves it alone, so the request is not lost.
  if (changeState(INTERNALSTATE_OFFLINE, STATE_CONNECTING, INTERNALSTATE_OFFLINE_TOCONNECT) ||
      changeState(INTERNALSTATE_ONLINE, STATE_CONNECTING, INTERNALSTATE_ONLINE_TOCONNECT)) {
    wake();
    return true;
  }
  failRequest("E101: cannot connect in this state (function call)");
  return false;
}

bool HTTPConnection::disconnect() { return disconnectWithin(false); }

bool HTTPConnection::disconnectAbandoned() { return disconnectWithin(true); }

bool HTTPConnection::disconnectWithin(bool until_settled) {
  log(">HTTPConnection::disconnect");
  if (changeState(INTERNALSTATE_ONLINE_CONNECTED, STATE_DISCONNECTING,
                  INTERNALSTATE_ONLINE_TODISCONNECT)) {
    wake();
    return true;
  }
  // The second look comes when the connection is connected (a connect under way has finished),
  // or at the latest after the retry time.
  const SteadyClock::time_point deadline =
      SteadyClock::now() + Ms(transportLimits().disconnect_retry_ms.load());
  for (;;) {
    uint64_t seen = transportChangeCount();  // before the look, so no change is missed
    int32_t internal = internalState();
    if (internal == INTERNALSTATE_ONLINE_CONNECTED) break;
    if (until_settled && (internal == INTERNALSTATE_ONLINE || internal == INTERNALSTATE_OFFLINE)) {
      break;
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) break;
    // Whole milliseconds, rounded up, so that the wait never ends before the deadline.
    waitForTransportChange(seen, static_cast<uint32_t>(left.count()) + 1);
  }
  if (internalState() == INTERNALSTATE_ONLINE_CONNECTED) {
    log("retry");
    if (changeState(INTERNALSTATE_ONLINE_CONNECTED, STATE_DISCONNECTING,
                    INTERNALSTATE_ONLINE_TODISCONNECT)) {
      wake();
      return true;
    }
  }
  failRequest("E102: cannot disconnect in this state (function call)");
  return false;
}

bool HTTPConnection::send(const char* bytes, int32_t length) {
  return send(bytes, length, kDefaultResponseLimit);
}

void HTTPConnection::storeRequest(const char* bytes, int32_t length, int32_t response_limit) {
  request_.reset(new char[static_cast<size_t>(length) + 1]);
  std::memcpy(request_.get(), bytes, static_cast<size_t>(length));
  request_[length] = 0;
  request_length_ = length;
  response_limit_.store(std::min(std::max(response_limit, int32_t{1}), kMaxResponseBytes));
  receive_aborted_.store(false);
}

bool HTTPConnection::connectAndSend(const char* bytes, int32_t length, int32_t response_limit) {
  int32_t internal = internalState();
  if (length >= 0 && (internal == INTERNALSTATE_OFFLINE || internal == INTERNALSTATE_ONLINE)) {
    // Stored before the connect is visible to the worker, which owns it from then on.
    storeRequest(bytes, length, response_limit);
    send_after_connect_.store(true);
  }
  if (connect()) return true;
  send_after_connect_.store(false);
  return false;
}

void HTTPConnection::sendQueuedRequest() {
  if (!send_after_connect_.exchange(false)) return;
  // An owner that abandoned the exchange while it connected closes the connection itself.
  if (receive_aborted_.load()) return;
  log(">HTTPConnection::send");
  changeState(INTERNALSTATE_ONLINE_CONNECTED, STATE_SENDING, INTERNALSTATE_ONLINE_TOSEND);
}

void HTTPConnection::dropQueuedRequest() {
  if (!send_after_connect_.exchange(false)) return;
  request_.reset();
  request_length_ = 0;
}

bool HTTPConnection::send(const char* bytes, int32_t length, int32_t response_limit) {
  log(">HTTPConnection::send");
  if (internalState() == INTERNALSTATE_ONLINE_CONNECTED && length >= 0) {
    storeRequest(bytes, length, response_limit);
    if (changeState(INTERNALSTATE_ONLINE_CONNECTED, STATE_SENDING, INTERNALSTATE_ONLINE_TOSEND)) {
      wake();
      return true;
    }
  }
  failRequest("E103: cannot send in this state (function call)");
  return false;
}

bool HTTPConnection::receive(platform::ReservedBuffer* bytes, int32_t* length) {
  log(">HTTPConnection::receive");
  bytes->Release();
  *length = 0;
  if (getState() != STATE_RECEIVED) {
    failRequest("E104: cannot receive in this state (function call)");
    return false;
  }
  if (data_.data() != nullptr) {
    *bytes = std::move(data_);  // data_length_ bytes and the terminating zero
    *length = data_length_;
  }
  int32_t internal = internalState();
  int32_t next = internal == INTERNALSTATE_ONLINE    ? STATE_ONLINE
                 : internal == 10                    ? STATE_DISCONNECTING
                 : internal == INTERNALSTATE_OFFLINE ? STATE_OFFLINE
                                                     : STATE_INVALID;
  changeState(internal, next, internal);
  wake();
  return true;
}

int32_t HTTPConnection::getReceivedCount() {
  int32_t state = getState();
  return state == STATE_RECEIVING || state == STATE_RECEIVED ? received_total_.load() : 0;
}

void HTTPConnection::abortReceive() { receive_aborted_.store(true); }

bool HTTPConnection::isReceiveAborted() {
  int32_t state = getState();
  return (state == STATE_RECEIVING || state == STATE_RECEIVED) && receive_aborted_.load();
}

bool HTTPConnection::requestSnapshot() {
  if (getState() != STATE_RECEIVING || snapshot_requested_.load(std::memory_order_acquire) ||
      snapshot_ready_.load(std::memory_order_acquire)) {
    return false;
  }
  snapshot_requested_.store(true, std::memory_order_release);
  wake();
  return true;
}

bool HTTPConnection::takeSnapshot(std::unique_ptr<char[]>* bytes, int32_t* length) {
  if (!snapshot_ready_.load(std::memory_order_acquire)) return false;
  *bytes = std::move(snapshot_);
  *length = snapshot_length_;
  snapshot_length_ = 0;
  snapshot_requested_.store(false, std::memory_order_release);
  snapshot_ready_.store(false, std::memory_order_release);
  return true;
}

bool HTTPConnection::buildRequest(const std::string& method, const std::string& path,
                                  const std::string* body) {
  std::string text = method + " ";
  if (use_proxy_.load()) text += "http://" + host_ + PortSuffix(port_);
  text += path + " HTTP/1.0\r\n";
  text += "Host: " + host_ + PortSuffix(port_) + "\r\n";
  if (body != nullptr) {
    text += "Content-Type: application/x-www-form-urlencoded\r\n";
    text += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  }
  text += "\r\n";
  if (body != nullptr) text += *body;
  // The text and its terminating zero must fit the request buffer.
  if (text.size() >= static_cast<size_t>(kRequestCapacity) ||
      text.find('\0') != std::string::npos) {
    failRequest("E105: request too long or not text (function call)");
    return false;
  }
  std::memcpy(request_text_, text.c_str(), text.size() + 1);
  return true;
}

const char* HTTPConnection::buildGetHeader(const std::string& path) {
  log(">HTTPConnection::buildGetHeader");
  return buildRequest("GET", path, nullptr) ? request_text_ : nullptr;
}

const char* HTTPConnection::buildPostHeader(const std::string& path, const std::string& body) {
  log(">HTTPConnection::buildPostHeader");
  return buildRequest("POST", path, &body) ? request_text_ : nullptr;
}

// --- the worker --------------------------------------------------------------------------------

void HTTPConnection::onLineTest() {
  if (--on_line_countdown_ >= 1) return;
  uint32_t flags = 0;
  bool ok;
  {
    std::lock_guard<std::mutex> lock(layer().socket_mutex);
    ok = platform::InternetOnLineTest(&flags);
  }
  if (ok) flags += 1000;
  connected_state_flags_.store(flags);
  // The test is only informative: a machine that reports no connection may still reach the
  // server (a proxy, a LAN), so the transport always tries.
  on_line_.store(true);
  on_line_countdown_ = 5;
}

void HTTPConnection::step() {
  step_count_.fetch_add(1);
  if (destroy_requested_.load()) return;
  onLineTest();
  switch (internalState()) {
    case INTERNALSTATE_OFFLINE:
      stepOffline();
      break;
    case INTERNALSTATE_OFFLINE_TOCONNECT:
      stepOfflineToConnect();
      break;
    case INTERNALSTATE_ONLINE:
      stepOnline();
      break;
    case INTERNALSTATE_ONLINE_TOCONNECT:
      stepToConnect();
      break;
    case INTERNALSTATE_ONLINE_CONNECTED:
      stepConnected();
      break;
    case INTERNALSTATE_ONLINE_TOSEND:
      stepToSend();
      break;
    case INTERNALSTATE_ONLINE_TORECEIVE:
      stepToReceive();
      break;
    case INTERNALSTATE_ONLINE_TODISCONNECT:
      stepToDisconnect();
      break;
    default:  // 2 and 10: nothing to do
      last_internal_state_.store(internalState());
      break;
  }
  stepped_.store(true);
}

void HTTPConnection::beginActiveStep(const char* name) {
  log("+++++ %s +++++", name);
  last_internal_state_.store(internalState());
  socket_error_.store(0);
}

void HTTPConnection::stepOffline() {
  if (on_line_.load()) changeState(INTERNALSTATE_OFFLINE, STATE_ONLINE, INTERNALSTATE_ONLINE);
}

void HTTPConnection::stepOfflineToConnect() {
  beginActiveStep("INTERNALSTATE_OFFLINE_TOCONNECT");
  if (on_line_.load()) {
    changeState(INTERNALSTATE_OFFLINE_TOCONNECT, STATE_CONNECTING, INTERNALSTATE_ONLINE_TOCONNECT);
    return;
  }
  socket_error_.store(kSocketErrorNotOnLine);
  setError("E201: connection failed (not online)", true);
  dropQueuedRequest();
  changeState(INTERNALSTATE_OFFLINE_TOCONNECT, STATE_OFFLINE, INTERNALSTATE_OFFLINE, true);
}

void HTTPConnection::stepOnline() {
  if (!on_line_.load()) changeState(INTERNALSTATE_ONLINE, STATE_OFFLINE, INTERNALSTATE_OFFLINE);
}

void HTTPConnection::stepToConnect() {
  beginActiveStep("INTERNALSTATE_ONLINE_TOCONNECT");
  std::mutex& socket_mutex = layer().socket_mutex;
  log("connectvia = %s:%i", proxy_host_.c_str(), static_cast<int>(proxy_port_));
  log("::gethostbyname");
  uint32_t address = 0;
  int error = 0;
  bool ok;
  {
    std::lock_guard<std::mutex> lock(socket_mutex);
    int delay = transportLimits().simulated_lookup_delay_ms.load();
    if (delay > 0) platform::SleepMs(static_cast<uint32_t>(delay));
    ok = platform::ResolveHostV4(proxy_host_.c_str(), &address);
    if (!ok) error = platform::SocketLastError();
  }
  const char* failure = nullptr;
  if (!ok) {
    failure = "E402: connection failed (socket gethostbyname)";
  } else {
    log("::socket");
    log("::connect");
    {
      std::lock_guard<std::mutex> lock(socket_mutex);
      socket_ = platform::Socket::OpenStream();
      ok = socket_.valid() && socket_.Connect(address, static_cast<uint16_t>(proxy_port_)) != -1;
      if (!ok) error = platform::SocketLastError();
    }
    if (!ok) failure = "E401: connection failed (socket connect)";
  }
  if (failure == nullptr) {
    socket_error_.store(0);
    use_proxy_.store(host_ != proxy_host_ || port_ != proxy_port_);
    if (use_proxy_.load()) {
      log("proxy = %s:%i", proxy_host_.c_str(), static_cast<int>(proxy_port_));
    } else {
      log("no proxy");
    }
    log("::ioctlsocket");
    {
      std::lock_guard<std::mutex> lock(socket_mutex);
      ok = socket_.SetNonBlocking() != -1;
      if (!ok) error = platform::SocketLastError();
    }
    if (!ok) failure = "E411: connection failed (socket connect)";
  }
  if (failure == nullptr) {
    log("OK");
    changeState(INTERNALSTATE_ONLINE_TOCONNECT, STATE_CONNECTED, INTERNALSTATE_ONLINE_CONNECTED);
    log("----- DONE -----");
    sendQueuedRequest();
    return;
  }
  socket_error_.store(error);
  setError(failure, true);
  {
    // A failed attempt leaves nothing open; the next connect starts with a new socket.
    std::lock_guard<std::mutex> lock(socket_mutex);
    socket_.Close();
  }
  dropQueuedRequest();
  changeState(INTERNALSTATE_ONLINE_TOCONNECT, STATE_ONLINE, INTERNALSTATE_ONLINE, true);
  log("----- DONE -----");
}

void HTTPConnection::stepConnected() {
  if (on_line_.load()) return;
  socket_error_.store(kSocketErrorDroppedIdle);
  setError("E202: accidental disconnect (idle)", true);
  changeState(INTERNALSTATE_ONLINE_CONNECTED, STATE_DISCONNECTING,
              INTERNALSTATE_ONLINE_TODISCONNECT);
}

void HTTPConnection::stepToSend() {
  beginActiveStep("INTERNALSTATE_ONLINE_TOSEND");
  int32_t sent = 0;
  int32_t remaining = request_length_;
  bool failed = false;
  while (remaining > 0) {
    log("sendData");
    int32_t result = sendData(request_.get() + sent, remaining);
    if (result == -1) {
      socket_error_.store(last_call_error_);
      setError("E403: sending failed (send data)", true);
      failed = true;
      break;
    }
    sent += result;
    remaining -= result;
  }
  request_.reset();
  request_length_ = 0;
  if (failed) {
    changeState(INTERNALSTATE_ONLINE_TOSEND, STATE_DISCONNECTING, INTERNALSTATE_ONLINE_TODISCONNECT,
                true);
    log("----- DONE -----");
    return;
  }
  received_total_.store(0);
  freeSnapshot();
  send_time_ = WallClockSeconds();
  changeState(INTERNALSTATE_ONLINE_TOSEND, STATE_RECEIVING, INTERNALSTATE_ONLINE_TORECEIVE);
  log("----- DONE -----");
}

void HTTPConnection::stepToReceive() {
  beginActiveStep("INTERNALSTATE_ONLINE_TORECEIVE");
  received_total_.store(0);
  freeSnapshot();
  data_.Release();
  data_length_ = 0;
  waitForData();
  if (checkForData() < 1) {
    if (WallClockSeconds() >= send_time_ + transportLimits().response_timeout_s.load()) {
      socket_error_.store(kSocketErrorTimeout);
      setError("E406: receiving failed (timeout)", true);
    }
    if (socket_error_.load() == 0) {
      log("----- DONE -----");
      return;
    }
  } else {
    log("receiveData");
    platform::ReservedBuffer response;
    int32_t length = 0;
    int32_t result = receiveData(&response, &length);
    if (result == -1) {
      if (read_failure_ == ReadFailure::kTooLarge) {
        socket_error_.store(kSocketErrorTooLarge);
        setError("E407: receiving failed (response too large)", true);
      } else if (read_failure_ == ReadFailure::kOutOfMemory) {
        socket_error_.store(kSocketErrorOutOfMemory);
        setError("E408: receiving failed (out of memory)", true);
      } else {
        socket_error_.store(last_call_error_);
        setError("E404: receiving failed (receive data)", true);
      }
    } else {
      data_ = std::move(response);
      data_length_ = result;
    }
  }
  if (socket_error_.load() != 0) {
    changeState(INTERNALSTATE_ONLINE_TORECEIVE, STATE_DISCONNECTING,
                INTERNALSTATE_ONLINE_TODISCONNECT, true);
  } else {
    changeState(INTERNALSTATE_ONLINE_TORECEIVE, STATE_RECEIVING, INTERNALSTATE_ONLINE_TODISCONNECT);
  }
  log("----- DONE -----");
}

void HTTPConnection::stepToDisconnect() {
  int32_t saved_error = socket_error_.load();
  beginActiveStep("INTERNALSTATE_ONLINE_TODISCONNECT");
  log("::closesocket");
  {
    std::lock_guard<std::mutex> lock(layer().socket_mutex);
    socket_.Close();
  }
  if (saved_error == kSocketErrorDroppedIdle) socket_error_.store(saved_error);
  bool report = socket_error_.load() != 0;
  if (on_line_.load()) {
    int32_t next = getState() == STATE_RECEIVING ? STATE_RECEIVED : STATE_ONLINE;
    changeState(INTERNALSTATE_ONLINE_TODISCONNECT, next, INTERNALSTATE_ONLINE, report);
  } else {
    changeState(INTERNALSTATE_ONLINE_TODISCONNECT, STATE_OFFLINE, INTERNALSTATE_OFFLINE, report);
  }
  log("----- DONE -----");
}

int32_t HTTPConnection::sendData(const char* bytes, int32_t length) {
  log("<HTTPConnection::sendData");
  int32_t result;
  {
    std::lock_guard<std::mutex> lock(layer().socket_mutex);
    result = socket_.Send(bytes, length);
    last_call_error_ = result == -1 ? platform::SocketLastError() : 0;
  }
  log("result(sent): %i", static_cast<int>(result));
  return result;
}

int32_t HTTPConnection::checkForData() {
  socket_error_.store(0);
  int32_t count;
  int error = 0;
  {
    std::lock_guard<std::mutex> lock(layer().socket_mutex);
    count = socket_.WaitReadable(0);
    if (count == -1) error = platform::SocketLastError();
  }
  if (count == -1) {
    log("result(selected): %i", static_cast<int>(count));
    socket_error_.store(error);
    setError("E405: checking for data failed (socket select)", true);
    return 0;
  }
  if (count != 0) log("result(selected): %i", static_cast<int>(count));
  return count;
}

void HTTPConnection::waitForData() {
  const int slice = std::max(1, transportLimits().recv_poll_ms.load());
  while (!destroy_requested_.load()) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(step_deadline_ - SteadyClock::now());
    if (left.count() <= 0) return;
    // In slices, so that a destroyed connection does not wait out the interval. The descriptor
    // is this worker's alone; only the look in checkForData needs the socket lock.
    if (socket_.WaitReadable(static_cast<int>(std::min<int64_t>(left.count(), slice))) != 0) {
      return;  // readable, or an error that checkForData reports
    }
  }
}

void HTTPConnection::freeSnapshot() {
  snapshot_.reset();
  snapshot_length_ = 0;
  snapshot_requested_.store(false, std::memory_order_release);
  snapshot_ready_.store(false, std::memory_order_release);
}

void HTTPConnection::failOnAllocation() {
  // Texts without allocation first: the heap may still be short.
  WriteLogLine(identity_, "E408: step failed (out of memory)");
  try {
    int32_t internal = internalState();
    if (internal < INTERNALSTATE_ONLINE_TOCONNECT || internal > INTERNALSTATE_ONLINE_TORECEIVE) {
      return;  // idle, or already closing: the next step goes on from there
    }
    socket_error_.store(kSocketErrorOutOfMemory);
    setError("E408: step failed (out of memory)", true);
    if (internal == INTERNALSTATE_ONLINE_TOCONNECT) dropQueuedRequest();
    changeState(internal, STATE_DISCONNECTING, INTERNALSTATE_ONLINE_TODISCONNECT, true);
  } catch (const std::bad_alloc&) {
    // Still no memory: the next step meets the same state and tries again.
  }
}

int32_t HTTPConnection::receiveData(platform::ReservedBuffer* data, int32_t* length) {
  log("<HTTPConnection::receiveData");
  received_total_.store(0);
  read_failure_ = ReadFailure::kNone;
  freeSnapshot();
  held_bytes_ = 0;
  peak_held_bytes_.store(0);
  snapshot_bytes_copied_.store(0);
  const TransportLimits& limits = transportLimits();
  const int64_t limit = response_limit_.load();
  // Room for the largest response the request accepts and one byte more: the byte that tells a
  // longer response, or the terminating zero of one within the limit.
  const int64_t room = limit + 1;
  // Every byte of the buffer is counted here before it is committed, so that the counters show
  // what a hostile server could make the worker hold (and the tests can exhaust the heap on
  // purpose).
  auto hold = [this, &limits](int64_t bytes) {
    int64_t heap = limits.simulated_memory_limit.load();
    if (heap > 0 && held_bytes_ + bytes > heap) throw std::bad_alloc();
    held_bytes_ += bytes;
    if (held_bytes_ > peak_held_bytes_.load()) peak_held_bytes_.store(held_bytes_);
  };
  // The response in one piece that grows as its chunks arrive: no join at the end. Address space
  // for the whole room is asked for at once; a process that cannot have it in one piece starts
  // smaller and moves when full.
  platform::ReservedBuffer buffer;
  // Makes the first `size` bytes of the buffer usable.
  auto commit = [this, &buffer, &hold, room](int64_t size) {
    int64_t committed = static_cast<int64_t>(buffer.committed());
    if (size <= committed) return;
    if (size > static_cast<int64_t>(buffer.capacity())) {
      int64_t capacity =
          std::min(room, std::max(size, 2 * static_cast<int64_t>(buffer.capacity())));
      hold(committed);  // the copy
      if (!buffer.MoveTo(static_cast<size_t>(capacity))) throw std::bad_alloc();
      held_bytes_ -= committed;  // the old piece is gone
    }
    hold(size - committed);
    if (!buffer.Commit(static_cast<size_t>(size))) throw std::bad_alloc();
  };
  int64_t total = 0;  // bytes in completed chunks
  uint32_t last_byte_tick = platform::TickCount();
  std::mutex& socket_mutex = layer().socket_mutex;

  try {
    for (int64_t reserve = room; !buffer.Reserve(static_cast<size_t>(reserve));) {
      if (reserve <= kChunkSize) throw std::bad_alloc();
      reserve = std::max<int64_t>(kChunkSize, reserve / 2);
    }
    for (;;) {
      // The next chunk: kChunkSize bytes, or what is left of the room.
      const int32_t chunk_size = static_cast<int32_t>(std::min<int64_t>(kChunkSize, room - total));
      commit(total + chunk_size);
      int32_t fill = 0;
      bool finish = false;
      for (;;) {
        if (receive_aborted_.load()) {
          finish = true;
          break;
        }
        int32_t result;
        int error;
        {
          std::lock_guard<std::mutex> lock(socket_mutex);
          platform::SocketSetLastError(0);
          result = socket_.Receive(buffer.data() + total + fill, chunk_size - fill);
          error = result < 0 ? platform::SocketLastError() : 0;
        }
        if (result > 0) {
          fill += result;
          last_byte_tick = platform::TickCount();
          if (total + fill > limit) {
            log("(too large)");
            read_failure_ = ReadFailure::kTooLarge;
            return -1;
          }
          if (fill == chunk_size) break;
          continue;
        }
        if (result == 0) break;
        if (error == platform::kSocketWouldBlock) {
          if (platform::TickCount() - last_byte_tick >=
              static_cast<uint32_t>(limits.idle_timeout_ms.load())) {
            // The server stalled: give up on this response rather than hold the worker forever.
            log("(timeout)");
            return 0;
          }
          // Outside the socket lock: the wait holds up no other connection.
          socket_.WaitReadable(std::max(0, limits.recv_poll_ms.load()));
          continue;
        }
        if (error == 0) break;
        if (error == platform::kSocketMessageSize) {
          log("size error");
          fill = chunk_size;
          break;
        }
        log("(bad error)");
        return fill;
      }
      total += fill;
      if (finish || fill == 0) break;
      received_total_.store(static_cast<int32_t>(total));
      if (snapshot_requested_.load(std::memory_order_acquire)) {
        // Only the part where a header can stand: copying everything that arrived, again for
        // each request, would cost the square of the response's size while a header is missing.
        int64_t size = std::min<int64_t>(total, kSnapshotCapacity);
        snapshot_.reset(new char[static_cast<size_t>(size)]);
        std::memcpy(snapshot_.get(), buffer.data(), static_cast<size_t>(size));
        snapshot_length_ = static_cast<int32_t>(size);
        snapshot_bytes_copied_.fetch_add(size);
        snapshot_ready_.store(true, std::memory_order_release);
        snapshot_requested_.store(false, std::memory_order_release);
      }
      SignalChange();  // progress, and perhaps a snapshot, for the owner of the transfer
    }
    received_total_.store(static_cast<int32_t>(total));
    log("(received total: %i+1)", static_cast<int>(total));
    commit(total + 1);  // within the room: total is within the limit
    buffer.data()[total] = 0;
    *length = static_cast<int32_t>(total);
    *data = std::move(buffer);
    return static_cast<int32_t>(total);
  } catch (const std::bad_alloc&) {
    // The buffer goes with the stack; the exchange ends with an error instead of the process.
    log("(out of memory)");
    read_failure_ = ReadFailure::kOutOfMemory;
    return -1;
  }
}

}  // namespace net
