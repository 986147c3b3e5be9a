#ifndef UPDATER_NET_TRANSFER_H_
#define UPDATER_NET_TRANSFER_H_

// One HTTP request and its response, driven by polling: the owner calls step() until it returns
// true, then reads the result. Runs on its owner's thread only; never blocks on the network (the
// connection's worker does the socket work). Uses, and may replace, net::currentConnection.
//
// Bounds: the owner names the largest response it accepts (header and body, default
// kDefaultResponseLimit = 64 MiB; see connection.h). The transfer fails, without data and with
// status code 0, when the header has not ended within the first HTTPConnection::kSnapshotCapacity
// (64 KiB) bytes ("E409: receiving failed (header too long)"), or when the header announces more
// than the limit ("E407: receiving failed (response too large)", before the body is read); a
// response that passes the limit without announcing it fails in the connection with the same
// code. getErrorText reports these like the connection's own errors.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/connection.h"

namespace net {

// What a response header says, as far as it has been scanned: fields whose line was not met keep
// the value they had.
struct ResponseHeader {
  int32_t status_code = 0;
  int32_t content_length = -1;
  int32_t header_length = 0;  // with the empty line that ends it
};

// Scans header lines of bytes[0, length) (no terminating zero needed; a zero byte ends the scan)
// for the status line and "Content-Length: "; true when the empty line that ends the header was
// reached (header_length then set). A null `bytes` is no header.
bool ParseResponseHeader(const char* bytes, int32_t length, ResponseHeader* header);
// On a zero-terminated response of `length` bytes: ends the header text after its last "\r\n"
// (writing a zero there) and returns the first body byte, or none without an empty line.
char* LocateResponseBody(char* bytes, int32_t length);

class Transfer {
 public:
  // Reuses the current connection when host, port, proxy host and proxy port all match (an empty
  // proxy host never matches) and it is idle, discarding an error text that an abandoned exchange
  // left waiting; else destroys it and creates a new one (possibly none). A connection that is
  // still busy with an abandoned exchange is never reused, so its late answer cannot be taken for
  // this transfer's. responseLimit: see the bounds above.
  Transfer(const std::string& host, int32_t port, const std::string& path,
           const std::string& postData, const std::string& proxyHost, int32_t proxyPort,
           int32_t responseLimit = kDefaultResponseLimit);
  // Aborts a running read and asks the connection to disconnect (disconnectAbandoned: no wait
  // once the connection is idle); the connection stays current.
  virtual ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // True when finished (completed or failed).
  virtual bool step();
  virtual bool isIdle();
  // The whole response followed by one zero byte, or none; owned by the transfer.
  virtual const char* getData();
  virtual int32_t getStatusCode();
  virtual const char* getBody();
  virtual int32_t getContentLength();
  virtual int32_t getBodyReceived();
  virtual uint32_t getElapsed();
  // The transfer's own failure text or else the connection's waiting error text (each taken
  // once; none when nothing waits), or "an unspecified error occured." when there is no
  // connection.
  virtual std::optional<std::string> getErrorText();

  // Length of getData() without the terminating zero; -1 before a response, 0 for none.
  int32_t getDataLength() const { return data_length_; }

  // ParseResponseHeader into this transfer's status code, content length and header length.
  bool parseHeader(const char* bytes, int32_t length);
  // LocateResponseBody.
  char* locateBody(char* bytes, int32_t length);

 private:
  // One look at the connection; true when the exchange is over.
  bool advance();
  // Builds the request and asks the connection to connect and send it; false when the request
  // cannot be built (too long, or not text).
  bool queueRequest(HTTPConnection* connection);
  // Ends the exchange as failed: the read is aborted and what arrives is dropped.
  void fail(HTTPConnection* connection, const char* text);

  std::string path_;
  bool connect_requested_ = false;
  bool request_queued_ = false;  // sent by the worker once connected
  platform::ReservedBuffer data_;
  int32_t data_length_ = -1;
  char* body_ = nullptr;
  uint32_t start_tick_;
  uint32_t last_tick_;
  bool header_parsed_ = false;
  int32_t content_length_ = -1;
  int32_t status_code_ = 0;
  int32_t header_length_ = 0;
  std::string post_data_;
  bool waiting_ = true;
  int32_t response_limit_;
  bool failed_ = false;
  std::optional<std::string> failure_text_;  // waiting to be taken by getErrorText
};

// For the owner of transfers (on its thread): sleeps until any of them may have moved on, so that
// the owner steps them when something happened instead of at a fixed cadence. Every change that a
// transfer's step can see counts (see transportChangeCount), the owner's own requests included;
// changes made while the owner was stepping are not lost, because the watch remembers the count
// at which it last returned:
//
//   TransferWatch watch;
//   while (!transfer.step()) watch.wait(100);
//
// The time-out bounds the wait for what no connection signals: the transfer's own guard and the
// owner's other work.
class TransferWatch {
 public:
  TransferWatch() : seen_(transportChangeCount()) {}
  // Returns at once when something changed since the watch was made or last returned, else
  // waits for a change or timeout_ms; true when something changed.
  bool wait(uint32_t timeout_ms) {
    uint64_t now = waitForTransportChange(seen_, timeout_ms);
    bool changed = now != seen_;
    seen_ = now;
    return changed;
  }

 private:
  uint64_t seen_;
};

}  // namespace net

#endif  // UPDATER_NET_TRANSFER_H_
