// HTTP responses from the update server or anything posing as it: the header scan that the
// transfer runs on every snapshot of the bytes received so far (which carry no terminating zero),
// then the body's location in the whole zero-terminated response.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "net/transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const int32_t length = static_cast<int32_t>(size);
  // Exactly the bytes, nothing after them, so that a read past the end is caught.
  std::unique_ptr<char[]> snapshot(new char[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(snapshot.get(), data, size);

  // As the bytes arrive: a prefix that already ends the header gives what the whole does.
  net::ResponseHeader whole;
  const bool ended = net::ParseResponseHeader(snapshot.get(), length, &whole);
  if (ended) {
    net::ResponseHeader early;
    const int32_t prefix = whole.header_length - 1 < length ? whole.header_length - 1 : length;
    fuzz::Check(net::ParseResponseHeader(snapshot.get(), prefix, &early) &&
                    early.header_length == whole.header_length &&
                    early.status_code == whole.status_code &&
                    early.content_length == whole.content_length,
                "the header's end is found as soon as it has arrived");
  }

  std::unique_ptr<char[]> response(new char[size + 1]);
  if (size != 0) std::memcpy(response.get(), data, size);
  response[size] = 0;
  const char* body = net::LocateResponseBody(response.get(), length);
  if (body != nullptr) {
    fuzz::Check(body >= response.get() + 4 && body <= response.get() + size,
                "the body lies inside the response");
  }
  return 0;
}
