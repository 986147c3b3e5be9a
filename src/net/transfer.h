#ifndef UPDATER_NET_TRANSFER_H_
#define UPDATER_NET_TRANSFER_H_

// One HTTP request and its response, driven by polling: the owner calls step() until it returns
// true, then reads the result. Runs on its owner's thread only; never blocks on the network (the
// connection's worker does the socket work). Uses, and may replace, net::currentConnection.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace net {

class Transfer {
 public:
  // Reuses the current connection when host, port, proxy host and proxy port all match (an empty
  // proxy host never matches), else destroys it and creates a new one (possibly none).
  Transfer(const std::string& host, int32_t port, const std::string& path,
           const std::string& postData, const std::string& proxyHost, int32_t proxyPort);
  // Aborts a running read and asks the connection to disconnect; the connection stays current.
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
  // The connection's waiting error text (taken once; none when nothing waits), or
  // "an unspecified error occured." when there is no connection.
  virtual std::optional<std::string> getErrorText();

  // Length of getData() without the terminating zero; -1 before a response, 0 for none.
  int32_t getDataLength() const { return data_length_; }

  // Scans header lines of bytes[0, length) for the status line and "Content-Length: "; true
  // when the empty line that ends the header was reached (header length then set).
  bool parseHeader(const char* bytes, int32_t length);
  // On a zero-terminated response: ends the header text after its last "\r\n" and returns the
  // first body byte, or none without an empty line.
  char* locateBody(char* bytes, int32_t length);

 private:
  std::string path_;
  bool connect_requested_ = false;
  std::unique_ptr<char[]> data_;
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
};

}  // namespace net

#endif  // UPDATER_NET_TRANSFER_H_
