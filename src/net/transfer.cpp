#include "net/transfer.h"

#include <algorithm>
#include <cstring>

#include "net/connection.h"
#include "platform/clock.h"

namespace net {
namespace {

// Leading decimal value of bytes[0, length): blanks, a sign, digits; 0 without a digit. Bounded
// by length because snapshots carry no terminating zero; saturates instead of overflowing.
int32_t LeadingDecimal(const char* bytes, int32_t length) {
  int32_t i = 0;
  while (i < length && (bytes[i] == ' ' || bytes[i] == '\t')) ++i;
  bool negative = false;
  if (i < length && (bytes[i] == '+' || bytes[i] == '-')) {
    negative = bytes[i] == '-';
    ++i;
  }
  int64_t value = 0;
  while (i < length && bytes[i] >= '0' && bytes[i] <= '9') {
    if (value <= 0x7fffffff) value = value * 10 + (bytes[i] - '0');
    ++i;
  }
  if (value > 0x7fffffff) value = 0x7fffffff;
  return static_cast<int32_t>(negative ? -value : value);
}

bool StartsWith(const char* bytes, int32_t length, const char* prefix) {
  size_t n = std::strlen(prefix);
  return static_cast<size_t>(length) >= n && std::memcmp(bytes, prefix, n) == 0;
}

const char kUnspecifiedError[] = "an unspecified error occured.";

}  // namespace

Transfer::Transfer(const std::string& host, int32_t port, const std::string& path,
                   const std::string& postData, const std::string& proxyHost, int32_t proxyPort,
                   int32_t responseLimit)
    : path_(path),
      start_tick_(platform::TickCount()),
      last_tick_(start_tick_ + 1),
      post_data_(postData),
      response_limit_(std::min(std::max(responseLimit, int32_t{1}), kMaxResponseBytes)) {
  HTTPConnection* current = currentConnection;
  if (current != nullptr && current->host() == host && current->port() == port &&
      current->proxyHost() == proxyHost && current->proxyPort() == proxyPort) {
    // Idle means the worker leaves the pair alone until this transfer connects; anything else may
    // still be an abandoned exchange on its way to hand over its response.
    int32_t state = current->getState();
    int32_t internal = current->internalState();
    if ((state == STATE_ONLINE && internal == INTERNALSTATE_ONLINE) ||
        (state == STATE_OFFLINE && internal == INTERNALSTATE_OFFLINE)) {
      current->takeErrorText();  // a late failure of an earlier exchange is not this one's
      return;
    }
  }
  HTTPConnection::destroyConnection(current);
  currentConnection = nullptr;
  currentConnection = HTTPConnection::createConnection(host, port, proxyHost, proxyPort);
}

Transfer::~Transfer() {
  if (currentConnection != nullptr) {
    currentConnection->abortReceive();
    currentConnection->disconnectAbandoned();
    currentConnection->takeErrorText();
  }
}

bool Transfer::step() {
  if (!advance()) return false;
  if (data_length_ < 0) {
    // Finished without a response: what a snapshot showed of a header that the exchange then
    // failed to complete is no answer.
    status_code_ = 0;
    content_length_ = -1;
    header_length_ = 0;
  }
  return true;
}

bool Transfer::advance() {
  last_tick_ = platform::TickCount();
  HTTPConnection* connection = currentConnection;
  if (connection == nullptr) return true;
  if (waiting_ && static_cast<int64_t>((last_tick_ - start_tick_) / 1000) >
                      transportLimits().transfer_guard_s.load()) {
    return true;
  }
  int32_t state = connection->getState();
  if (state > STATE_DISCONNECTING) return true;
  switch (state) {
    case STATE_OFFLINE:
    case STATE_ONLINE:
      if (connect_requested_) return true;  // the exchange is over, completed or failed
      connect_requested_ = true;
      // The request goes out with the connect, so that an owner looking every 100 ms pays one
      // look for the whole exchange, not one per state.
      if (!queueRequest(connection)) return true;  // refused: its reason waits as the error text
      return false;
    case STATE_CONNECTING:
      return false;
    case STATE_CONNECTED: {
      waiting_ = false;
      if (request_queued_) return false;  // the worker sends it now
      const char* text = post_data_.empty() ? connection->buildGetHeader(path_)
                                            : connection->buildPostHeader(path_, post_data_);
      if (text != nullptr) {
        std::string copy(text);
        connection->send(copy.data(), static_cast<int32_t>(copy.size()), response_limit_);
      } else {
        // The request was refused (its reason waits as the error text): end the exchange.
        connection->disconnect();
      }
      return false;
    }
    case STATE_SENDING:
      waiting_ = false;
      return false;
    case STATE_RECEIVING:
      waiting_ = false;
      if (!header_parsed_ && !failed_) {
        connection->requestSnapshot();
        std::unique_ptr<char[]> snapshot;
        int32_t length = 0;
        if (connection->takeSnapshot(&snapshot, &length)) {
          header_parsed_ = parseHeader(snapshot.get(), length);
          if (!header_parsed_ && length >= HTTPConnection::kSnapshotCapacity) {
            fail(connection, "E409: receiving failed (header too long)");
          } else if (header_parsed_ && content_length_ > response_limit_ - header_length_) {
            // Announced beyond the limit: no need to read up to it first.
            fail(connection, "E407: receiving failed (response too large)");
          }
        }
      }
      return false;
    case STATE_RECEIVED:
      waiting_ = false;
      connection->receive(&data_, &data_length_);
      if (!header_parsed_ && !failed_) {
        header_parsed_ = true;
        if (!parseHeader(data_.data(), data_length_) &&
            data_length_ >= HTTPConnection::kSnapshotCapacity) {
          fail(connection, "E409: receiving failed (header too long)");
        }
      }
      if (failed_) {
        data_.Release();
        data_length_ = -1;
        return true;
      }
      body_ = locateBody(data_.data(), data_length_);
      if (content_length_ < 0 && body_ != nullptr) {
        content_length_ = static_cast<int32_t>(data_.data() + data_length_ - body_);
      }
      // receive() has moved the connection to a state that ends the exchange: done now.
      return true;
    default:  // STATE_DISCONNECTING
      return true;
  }
}

bool Transfer::queueRequest(HTTPConnection* connection) {
  const char* text = post_data_.empty() ? connection->buildGetHeader(path_)
                                        : connection->buildPostHeader(path_, post_data_);
  if (text == nullptr) return false;
  std::string copy(text);
  request_queued_ =
      connection->connectAndSend(copy.data(), static_cast<int32_t>(copy.size()), response_limit_);
  return true;
}

void Transfer::fail(HTTPConnection* connection, const char* text) {
  failed_ = true;
  connection->abortReceive();
  failure_text_ = std::string(text) + " (" + connection->getStatusText() + ")";
}

bool ParseResponseHeader(const char* bytes, int32_t length, ResponseHeader* header) {
  if (bytes == nullptr) return false;
  int32_t line = 0;
  for (;;) {
    if (line >= length || bytes[line] == 0) return false;
    const char* at = bytes + line;
    int32_t rest = length - line;
    if (*at == '\r') {
      header->header_length = line + 2;
      return true;
    }
    // A field's value ends with its line: a status line too short to hold a code ("HTTP/\r\n")
    // must not take one from the lines after it.
    int32_t line_length = 0;
    while (line_length < rest && at[line_length] != '\r' && at[line_length] != 0) ++line_length;
    if (StartsWith(at, line_length, "Content-Length: ")) {
      header->content_length = LeadingDecimal(at + 16, line_length - 16);
    } else if (StartsWith(at, line_length, "HTTP/")) {
      header->status_code = line_length > 9 ? LeadingDecimal(at + 9, line_length - 9) : 0;
    }
    int32_t cr = line;
    while (cr < length && bytes[cr] != '\r') {
      if (bytes[cr] == 0) return false;
      ++cr;
    }
    if (cr >= length) return false;  // the header goes on beyond these bytes
    line = cr + 2;
  }
}

char* LocateResponseBody(char* bytes, int32_t length) {
  if (bytes == nullptr || length == 0) return nullptr;
  char* match = std::strstr(bytes, "\r\n\r\n");
  if (match == nullptr) return nullptr;
  match[2] = 0;
  return match + 4;
}

bool Transfer::parseHeader(const char* bytes, int32_t length) {
  ResponseHeader header{status_code_, content_length_, header_length_};
  const bool ended = ParseResponseHeader(bytes, length, &header);
  status_code_ = header.status_code;
  content_length_ = header.content_length;
  header_length_ = header.header_length;
  return ended;
}

char* Transfer::locateBody(char* bytes, int32_t length) {
  return LocateResponseBody(bytes, length);
}

bool Transfer::isIdle() {
  return currentConnection == nullptr || currentConnection->getState() == STATE_OFFLINE;
}

const char* Transfer::getData() { return data_.data(); }

int32_t Transfer::getStatusCode() { return status_code_; }

const char* Transfer::getBody() {
  if (body_ != nullptr) return body_;
  return data_length_ > 0 ? data_.data() : nullptr;
}

int32_t Transfer::getContentLength() { return content_length_ < 0 ? 0 : content_length_; }

int32_t Transfer::getBodyReceived() {
  if (body_ != nullptr) return content_length_;
  int32_t received = currentConnection != nullptr ? currentConnection->getReceivedCount() : 0;
  return received - header_length_;
}

uint32_t Transfer::getElapsed() { return last_tick_ - start_tick_; }

std::optional<std::string> Transfer::getErrorText() {
  if (failure_text_.has_value()) {
    std::optional<std::string> text = std::move(failure_text_);
    failure_text_.reset();
    return text;
  }
  if (currentConnection != nullptr) return currentConnection->takeErrorText();
  return std::string(kUnspecifiedError);
}

}  // namespace net
