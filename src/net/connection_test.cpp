/*
 * Exercises HTTPConnection against loopback servers that answer, stay silent, stall, stream
 * without end or refuse: whole responses of several sizes, timeouts, refused and unresolvable
 * hosts, request operations in the wrong state, startup and shutdown, aborted reads, the idle
 * limit, oversized responses, exhausted memory and the exact request texts. The fixture helpers
 * play the caller thread: connect, wait for the worker to leave STATE_CONNECTING, build and send a
 * request, poll the state until the exchange ends, then take the response with receive. Tests
 * shorten or alter transportLimits where timing matters and check the trace through NetLog, and
 * each connection they create is released with destroyConnection or by shutdown.
 */
#include "net/connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testing/net_fixture.h"
#include "testing/scripted_server.h"

namespace {

using net::HTTPConnection;
using testing_support::LoopbackServer;

// Helpers that run the caller side of one exchange by polling the state pair that the worker
// thread changes.
class ConnectionTest : public testing_support::NetTest {
 protected:
  // Connects, waits for the connection or its failure, and returns the state reached.
  static int32_t ConnectAndWait(HTTPConnection* c) {
    // connect only queues the work; the worker moves the state on, to STATE_CONNECTED (3) on
    // success or back to STATE_ONLINE (1) after a failure.
    EXPECT_TRUE(c->connect());
    EXPECT_TRUE(WaitFor([c] { return c->getState() != net::STATE_CONNECTING; }));
    return c->getState();
  }

  // One GET exchange; returns the state in which it ended (6 with data, or 1 after a failure).
  static int32_t Exchange(HTTPConnection* c, const std::string& path, uint32_t limit_ms = 10000,
                          int32_t response_limit = net::kDefaultResponseLimit) {
    // A failed connect ends the exchange here, so the caller sees STATE_ONLINE without any request
    // having been sent.
    if (ConnectAndWait(c) != net::STATE_CONNECTED) return c->getState();
    const char* text = c->buildGetHeader(path);
    EXPECT_NE(text, nullptr);
    // The three-argument send sets this exchange's response limit; the default equals what the
    // two-argument send uses.
    EXPECT_TRUE(c->send(text, static_cast<int32_t>(std::strlen(text)), response_limit));
    // STATE_RECEIVED means a response waits; STATE_ONLINE means the exchange ended with an error
    // text. Either ends the wait, bounded by limit_ms.
    EXPECT_TRUE(WaitFor(
        [c] {
          int32_t s = c->getState();
          return s == net::STATE_RECEIVED || s == net::STATE_ONLINE;
        },
        limit_ms));
    return c->getState();
  }

  // Takes the response and checks the terminating zero that receive puts after the last byte.
  static std::string Received(HTTPConnection* c) {
    platform::ReservedBuffer bytes;
    int32_t length = -1;
    EXPECT_TRUE(c->receive(&bytes, &length));
    // An exchange that handed over nothing yields an empty buffer with no data, which reads as the
    // empty string.
    if (bytes.data() == nullptr) return std::string();
    EXPECT_EQ(bytes.data()[length], 0);
    return std::string(bytes.data(), static_cast<size_t>(length));
  }
};

TEST_F(ConnectionTest, ResponsesOfEverySizeArriveWholeThenTheConnectionIsIdle) {
  const std::string header = "HTTP/1.0 200 OK\r\n\r\n";
  // A short answer, exactly one full chunk, and one that spans three chunks.
  for (size_t total : {size_t{24}, size_t{131070}, size_t{131070 * 2 + 5}}) {
    SCOPED_TRACE(total);
    std::string response = header;
    // Letters that vary with the position, so a lost, doubled or reordered chunk changes the
    // content.
    for (size_t i = response.size(); i < total; ++i) response += static_cast<char>('a' + i % 26);
    LoopbackServer server(LoopbackServer::Respond(response));
    HTTPConnection* c = HTTPConnection::createConnection("127.0.0.1", server.port(), "", 0);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(Exchange(c, "/a/b.bin?0f"), net::STATE_RECEIVED);
    EXPECT_EQ(c->getReceivedCount(), static_cast<int32_t>(total));
    EXPECT_EQ(Received(c), response);
    // Taking the response moves the connection back to idle: state 1, internal state 4.
    EXPECT_EQ(c->getState(), net::STATE_ONLINE);
    EXPECT_EQ(c->internalState(), net::INTERNALSTATE_ONLINE);
    EXPECT_FALSE(c->takeErrorText().has_value());
    // The port is not 80, so the Host line carries it.
    EXPECT_EQ(server.lastRequest(), "GET /a/b.bin?0f HTTP/1.0\r\nHost: 127.0.0.1:" +
                                        std::to_string(server.port()) + "\r\n\r\n");
    // The trace records the total count of the response.
    EXPECT_NE(NetLog().find("(received total: " + std::to_string(total) + "+1)"),
              std::string::npos);
    HTTPConnection::destroyConnection(c);
  }
  // Shutdown closes the log, so its opening and closing banners can both be checked.
  HTTPConnection::shutdown();
  std::string log = NetLog();
  // rfind with position 0 is a prefix test: the log must begin with the opening banner and the
  // startup line.
  EXPECT_EQ(log.rfind("============================== LOGFILE OPENED "
                      "==============================\n(0) >HTTPConnection::startup (clock:",
                      0),
            0u);
  for (const char* line :
       {"+++++ INTERNALSTATE_ONLINE_TOCONNECT +++++", "+++++ INTERNALSTATE_ONLINE_TOSEND +++++",
        "----- DONE -----", "result(sent): ", "########## CONNECTION DESTROYED ##########",
        "(0) ::WSACleanup (clock:"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  const std::string closed =
      "============================== LOGFILE CLOSED ==============================\n";
  ASSERT_GE(log.size(), closed.size());
  // The closing banner must be the very last text of the log.
  EXPECT_EQ(log.substr(log.size() - closed.size()), closed);
}

TEST_F(ConnectionTest, SilentServerTimesOutAndTheConnectionStaysUsable) {
  // Whole seconds of the wall clock: a limit of 1 may end at the first look after the send.
  net::transportLimits().response_timeout_s = 2;
  // The server accepts and never answers, so only the response timeout can end the read.
  LoopbackServer server(LoopbackServer::Silent());
  HTTPConnection* c = HTTPConnection::createConnection("127.0.0.1", server.port(), "", 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(Exchange(c, "/x"), net::STATE_ONLINE);
  EXPECT_EQ(c->internalState(), net::INTERNALSTATE_ONLINE);
  std::optional<std::string> error = c->takeErrorText();
  ASSERT_TRUE(error.has_value());
  // The status in the error text is the pair in which the read failed: state 5 with internal state
  // 8.
  EXPECT_EQ(error->rfind("E406: receiving failed (timeout) (State:5, IntSt.(+LastAIntSt.):8(8)", 0),
            0u)
      << *error;
  // -5 is kSocketErrorTimeout; the part after the arrow is the pair moved to, STATE_DISCONNECTING
  // (7).
  EXPECT_NE(error->find("ESock.:-5) => (State:7"), std::string::npos) << *error;
  EXPECT_FALSE(c->takeErrorText().has_value());  // taken once
  // The wait before the limit is a series of empty receive steps.
  std::string log = NetLog();
  size_t first = log.find("+++++ INTERNALSTATE_ONLINE_TORECEIVE +++++");
  ASSERT_NE(first, std::string::npos);
  // Searching again from first + 1 proves at least two receive steps ran before the timeout.
  EXPECT_NE(log.find("+++++ INTERNALSTATE_ONLINE_TORECEIVE +++++", first + 1), std::string::npos);
  // After the timeout the connection accepts a new connect.
  EXPECT_TRUE(c->connect());
  HTTPConnection::destroyConnection(c);
}

TEST_F(ConnectionTest, ASilentServerAddsOneStepPerIntervalToTheLogWhateverTheCallerDoes) {
  const int interval = 100;
  // A 100 ms interval over the 1200 ms loop gives about 12 waits for data.
  net::transportLimits().step_interval_ms = interval;
  LoopbackServer server(LoopbackServer::Silent());
  HTTPConnection* c = HTTPConnection::createConnection("127.0.0.1", server.port(), "", 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(ConnectAndWait(c), net::STATE_CONNECTED);
  const char* text = c->buildGetHeader("/silent");
  ASSERT_TRUE(c->send(text, static_cast<int32_t>(std::strlen(text))));
  // A caller that looks as often as it can, as a transfer stepped at every change does.
  uint32_t start = platform::TickCount();
  // Snapshot requests wake a worker that waits between steps, but a worker waiting for data looks
  // once per interval, so the caller's pace must not add DONE lines.
  while (platform::TickCount() - start < 1200) {
    c->requestSnapshot();
    std::unique_ptr<char[]> snapshot;
    int32_t length = 0;
    // Nothing has arrived, so no snapshot can be ready.
    EXPECT_FALSE(c->takeSnapshot(&snapshot, &length));
    c->getReceivedCount();
    platform::SleepMs(1);
  }
  EXPECT_EQ(c->getState(), net::STATE_RECEIVING);
  // Clocks of the "----- DONE -----" lines of the steps that found nothing to read.
  char prefix[32];
  // The identity, in hex, prefixes every trace line of this connection, so lines of other
  // connections are not counted.
  std::snprintf(prefix, sizeof(prefix), "(%x) ", c->identity());
  const std::string banner = std::string(prefix) + "+++++ INTERNALSTATE_ONLINE_TORECEIVE +++++";
  const std::string done = std::string(prefix) + "----- DONE ----- (clock:";
  std::string log = NetLog();
  size_t at = log.find(banner);
  ASSERT_NE(at, std::string::npos);
  std::vector<int> clocks;
  for (at = log.find(done, at); at != std::string::npos; at = log.find(done, at + 1)) {
    // atoi reads the clock value that follows "(clock:".
    clocks.push_back(std::atoi(log.c_str() + at + done.size()));
  }
  // About one a step interval (12 here); at least a few, however loaded the machine, and never
  // two within one interval.
  ASSERT_GE(clocks.size(), 3u);
  int shortest = interval;
  for (size_t i = 1; i < clocks.size(); ++i)
    shortest = std::min(shortest, clocks[i] - clocks[i - 1]);
  // Adjacent DONE lines may be at most 5 ms short of one interval, which allows for the coarseness
  // of the clock.
  EXPECT_GE(shortest, interval - 5) << clocks.size() << " lines";
  HTTPConnection::destroyConnection(c);
}

TEST_F(ConnectionTest, RefusedPortAndUnknownNameFailAndCanConnectAgain) {
  uint16_t closed_port;
  {
    // Listens on port 0 to get a free port from the system; the socket closes at the end of the
    // block, so a connect to that port is refused.
    platform::Socket probe = platform::Socket::OpenStream();
    ASSERT_EQ(probe.ListenLoopback(0), 0);
    closed_port = probe.LocalPort();
  }
  HTTPConnection* refused = HTTPConnection::createConnection("127.0.0.1", closed_port, "", 0);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(ConnectAndWait(refused), net::STATE_ONLINE);
  std::string status = refused->getStatusText();
  // Back to idle: state 1, internal state 4, and 5 (ONLINE_TOCONNECT) as the last active internal
  // state.
  EXPECT_EQ(status.rfind("State:1, IntSt.(+LastAIntSt.):4(5), ConnSt.:", 0), 0u) << status;
  size_t at = status.rfind(" / ESock.:");
  ASSERT_NE(at, std::string::npos);
  // The text after " / ESock.:" (10 characters) is the system's error code of the refused connect,
  // which must not be 0.
  EXPECT_NE(std::stoi(status.substr(at + 10)), 0) << status;
  std::optional<std::string> error = refused->takeErrorText();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->rfind("E401: connection failed (socket connect) (State:2", 0), 0u) << *error;
  // The error text closes with the status of the pair the connection moved to, the same text
  // getStatusText returns.
  EXPECT_NE(error->find(" => (" + status + ")"), std::string::npos) << *error;
  HTTPConnection::destroyConnection(refused);

  // Not a valid host name: the resolver refuses it without asking a name server.
  HTTPConnection* unknown = HTTPConnection::createConnection("no such host!", 80, "", 0);
  ASSERT_NE(unknown, nullptr);
  // Two attempts: a failed name look-up leaves the connection idle and ready for another connect.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(ConnectAndWait(unknown), net::STATE_ONLINE);
    EXPECT_EQ(unknown->internalState(), net::INTERNALSTATE_ONLINE);
    error = unknown->takeErrorText();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->rfind("E402: connection failed (socket gethostbyname)", 0), 0u) << *error;
  }
  HTTPConnection::destroyConnection(unknown);
}

TEST_F(ConnectionTest, RequestOperationsOutsideTheirStatesAreRefused) {
  LoopbackServer server(LoopbackServer::Silent());
  HTTPConnection* c = HTTPConnection::createConnection("127.0.0.1", server.port(), "", 0);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(WaitFor([c] { return c->hasStepped(); }));
  // Sets the wait that the timing check below relies on.
  net::transportLimits().disconnect_retry_ms = 200;
  int64_t start = platform::PerformanceCounter();
  EXPECT_FALSE(c->disconnect());  // idle: looks again after 200 ms, then gives up
  // Counter ticks converted to milliseconds; 195 allows a little for clock rounding.
  EXPECT_GE((platform::PerformanceCounter() - start) * 1000 / platform::PerformanceFrequency(),
            195);
  std::optional<std::string> error = c->takeErrorText();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->rfind("E102: cannot disconnect in this state (function call) (State:1,", 0), 0u)
      << *error;
  EXPECT_FALSE(c->send("x", 1));
  EXPECT_EQ(c->takeErrorText()->rfind("E103: cannot send in this state (function call)", 0), 0u);
  platform::ReservedBuffer bytes;
  int32_t length = 5;
  EXPECT_FALSE(c->receive(&bytes, &length));
  // The length is cleared even when receive refuses, here from 5 to 0.
  EXPECT_EQ(length, 0);
  EXPECT_EQ(c->takeErrorText()->rfind("E104: cannot receive in this state (function call)", 0), 0u);

  ASSERT_EQ(ConnectAndWait(c), net::STATE_CONNECTED);
  // A connected connection refuses a second connect with E101.
  EXPECT_FALSE(c->connect());
  EXPECT_EQ(c->takeErrorText()->rfind("E101: cannot connect in this state (function call)", 0), 0u);
  EXPECT_TRUE(c->disconnect());
  // The worker closes at once, so the state may have moved on already; the change that
  // disconnect made is in the trace, written before it returned.
  EXPECT_NE(NetLog().find("state 3/6 -> 7/9"), std::string::npos);
  EXPECT_TRUE(WaitFor([c] { return c->getState() == net::STATE_ONLINE; }));
  // The clean close leaves no error waiting, although the earlier E102 stays in the trace.
  EXPECT_FALSE(c->takeErrorText().has_value());
  EXPECT_NE(NetLog().find("E102: cannot disconnect in this state (function call)"),
            std::string::npos);
  HTTPConnection::destroyConnection(c);
}

TEST_F(ConnectionTest, StartupAndShutdownTwice) {
  // The layer is already running here, so this startup only traces E901.
  HTTPConnection::startup();
  EXPECT_TRUE(HTTPConnection::isStartedUp());
  EXPECT_NE(NetLog().find("(0) E901: already started up (clock:"), std::string::npos);
  HTTPConnection::shutdown();
  EXPECT_FALSE(HTTPConnection::isStartedUp());
  std::string closed_log = NetLog();
  // A second shutdown leaves the log unchanged.
  HTTPConnection::shutdown();  // layer stopped and log closed: nothing happens
  EXPECT_EQ(NetLog(), closed_log);
  // Without the layer, createConnection refuses and returns null.
  EXPECT_EQ(HTTPConnection::createConnection("127.0.0.1", 80, "", 0), nullptr);

  HTTPConnection::startup();  // a new log
  EXPECT_TRUE(HTTPConnection::isStartedUp());
  std::string log = NetLog();
  // The restart opened a new log, so the earlier E901 is gone.
  EXPECT_EQ(log.find("E901"), std::string::npos);
  EXPECT_NE(log.find("(0) started up (clock:"), std::string::npos);

  // A failed start leaves the layer stopped; shutdown still closes the log.
  HTTPConnection::shutdown();
  // Makes the next startup fail with this cause, which the trace reports as it stands.
  net::transportLimits().simulated_startup_failure = 10091;
  HTTPConnection::startup();
  EXPECT_FALSE(HTTPConnection::isStartedUp());
  // Shutdown of a layer that never started traces E902 and still closes the log.
  HTTPConnection::shutdown();
  log = NetLog();
  for (const char* line :
       {"(0) E911: startup failed (socket startup) (cause: 10091) (clock:",
        "(0) >HTTPConnection::shutdown (clock:", "(0) E902: not started up", "LOGFILE CLOSED"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST_F(ConnectionTest, AbortReceiveEndsALongReadWithWhatArrived) {
  // Sends the header, then 1000 bytes every 10 ms until the server is stopped, so the read never
  // ends by itself.
  LoopbackServer server(
      [](platform::Socket& client, const std::string&, const std::atomic<bool>& stop) {
        if (!LoopbackServer::SendAll(client, "HTTP/1.0 200 OK\r\n\r\n")) return;
        while (!stop.load() && LoopbackServer::SendAll(client, std::string(1000, 'z'))) {
          platform::SleepMs(10);
        }
      });
  HTTPConnection* c = HTTPConnection::createConnection("127.0.0.1", server.port(), "", 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(ConnectAndWait(c), net::STATE_CONNECTED);
  const char* text = c->buildGetHeader("/stream");
  ASSERT_TRUE(c->send(text, static_cast<int32_t>(std::strlen(text))));
  // Waits until the worker has traced a read, then leaves 200 ms for more pieces to arrive.
  ASSERT_TRUE(
      WaitFor([] { return NetLog().find("<HTTPConnection::receiveData") != std::string::npos; }));
  platform::SleepMs(200);
  EXPECT_EQ(c->getState(), net::STATE_RECEIVING);
  // The worker sees the abort between two socket reads, ends the read with what it holds and hands
  // that over in STATE_RECEIVED.
  c->abortReceive();
  ASSERT_TRUE(WaitFor([c] { return c->getState() == net::STATE_RECEIVED; }, 5000));
  EXPECT_TRUE(c->isReceiveAborted());
  std::string data = Received(c);
  // The header and at least one whole piece of 'z' must have arrived.
  EXPECT_EQ(data.rfind("HTTP/1.0 200 OK\r\n\r\nzzz", 0), 0u);
  EXPECT_GT(data.size(), 1000u);
  // An abort is not an error: no error text waits.
  EXPECT_FALSE(c->takeErrorText().has_value());
  HTTPConnection::destroyConnection(c);
}

TEST_F(ConnectionTest, AbortsReachTheReadBeforeItsFirstByteAndDuringAStall) {
  using testing_support::ServerScript;
  // An abort made while the response has not begun is kept for it: nothing is read.
  ServerScript late = ServerScript::Reply("HTTP/1.0 200 OK\r\n\r\n" + std::string(5000, 'l'));
  // The response starts 400 ms late, so the abort below comes before its first byte.
  late.delay_ms = 400;
  testing_support::ScriptedServer late_server(late);
  HTTPConnection* c = HTTPConnection::createConnection("127.0.0.1", late_server.port(), "", 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(ConnectAndWait(c), net::STATE_CONNECTED);
  const char* text = c->buildGetHeader("/late");
  ASSERT_TRUE(c->send(text, static_cast<int32_t>(std::strlen(text))));
  ASSERT_TRUE(WaitFor([c] { return c->getState() == net::STATE_RECEIVING; }));
  c->abortReceive();
  ASSERT_TRUE(WaitFor([c] { return c->getState() == net::STATE_RECEIVED; }, 5000));
  // The kept abort ended the read before anything was read, so the handed-over response is empty.
  EXPECT_EQ(Received(c), "");
  EXPECT_FALSE(c->takeErrorText().has_value());
  HTTPConnection::destroyConnection(c);

  // Stopping the layer ends a read that waits for a stalled server at once, not at the idle
  // limit: a closing window does not wait for the rest of a packet.
  net::transportLimits().idle_timeout_ms = 30000;
  ServerScript stall = ServerScript::EndlessBody();
  // The server pauses for 60 s, so the read stalls until something else ends it.
  stall.pause_ms = 60000;
  testing_support::ScriptedServer stalled(stall);
  HTTPConnection* d = HTTPConnection::createConnection("127.0.0.1", stalled.port(), "", 0);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(ConnectAndWait(d), net::STATE_CONNECTED);
  text = d->buildGetHeader("/stall");
  ASSERT_TRUE(d->send(text, static_cast<int32_t>(std::strlen(text))));
  // More than 65536 bytes sent means the read is under way before shutdown.
  ASSERT_TRUE(WaitFor([&stalled] { return stalled.bytesSent() > 65536; }));
  char reading[64];
  std::snprintf(reading, sizeof(reading), "(%x) <HTTPConnection::receiveData", d->identity());
  ASSERT_TRUE(WaitFor([&reading] { return NetLog().find(reading) != std::string::npos; }));
  uint32_t start = platform::TickCount();
  HTTPConnection::shutdown();
  // Shutdown destroys d itself; the waiting worker notices within recv_poll_ms, long before the
  // idle limit.
  EXPECT_LT(platform::TickCount() - start, 3000u);
}

TEST_F(ConnectionTest, IdleLimitEndsAStalledResponseButNotASlowOne) {
  // 400 ms of silence ends a response that has begun.
  net::transportLimits().idle_timeout_ms = 400;
  LoopbackServer stalled(
      [](platform::Socket& client, const std::string&, const std::atomic<bool>& stop) {
        LoopbackServer::SendAll(client, "HTTP/1.0 200 OK\r\n\r\npartial");
        while (!stop.load()) platform::SleepMs(10);
      });
  HTTPConnection* c = HTTPConnection::createConnection("127.0.0.1", stalled.port(), "", 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(Exchange(c, "/stalled"), net::STATE_RECEIVED);
  // The idle limit ends the read with nothing handed over and no error text; only the trace tells
  // the timeout.
  EXPECT_EQ(Received(c), "");  // nothing handed over, and no error code
  EXPECT_FALSE(c->takeErrorText().has_value());
  EXPECT_NE(NetLog().find(") (timeout) (clock:"), std::string::npos);

  // Pieces 150 ms apart over more than twice the limit: each gap is within it.
  LoopbackServer slow([](platform::Socket& client, const std::string&, const std::atomic<bool>&) {
    // The header, then six pieces, 150 ms apart: about 1050 ms in all, each gap below the 400 ms
    // limit.
    for (int i = 0; i < 7; ++i) {
      if (!LoopbackServer::SendAll(client, i == 0 ? "HTTP/1.0 200 OK\r\n\r\n" : "piece;")) return;
      platform::SleepMs(150);
    }
  });
  HTTPConnection* d = HTTPConnection::createConnection("127.0.0.1", slow.port(), "", 0);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(Exchange(d, "/slow"), net::STATE_RECEIVED);
  // All six pieces arrive: the idle limit counts silence, not the length of the whole response.
  EXPECT_EQ(Received(d), "HTTP/1.0 200 OK\r\n\r\npiece;piece;piece;piece;piece;piece;");
  HTTPConnection::destroyConnection(c);
  HTTPConnection::destroyConnection(d);
}

TEST_F(ConnectionTest, OversizedResponsesAndExhaustedMemoryEndTheExchangeInBoundedMemory) {
  using testing_support::ServerScript;
  ServerScript endless = ServerScript::EndlessBody();
  // Caps what the scripted server sends, so every case ends within the test.
  endless.max_bytes = int64_t{256} << 20;  // far beyond every limit below
  ServerScript huge = ServerScript::HugeContentLength();
  huge.max_bytes = int64_t{256} << 20;
  struct Case {
    const char* name;
    ServerScript script;
    int32_t response_limit;
    int64_t heap;  // simulated memory limit of the worker, 0 for none
    const char* error;
  };
  // Cases: 5000 body bytes against a limit of 1000; an endless body against 1 MiB; a 2 GiB
  // announcement against the default 64 MiB; a 100000-byte heap below the first 131070-byte chunk;
  // a 200000-byte heap that holds one chunk but not 262140 bytes.
  const Case cases[] = {
      {"reply over its request's limit",
       ServerScript::Reply("HTTP/1.0 200 OK\r\n\r\n" + std::string(5000, 'b')), 1000, 0,
       "E407: receiving failed (response too large) (State:5, IntSt.(+LastAIntSt.):8(8)"},
      {"endless body", endless, 1 << 20, 0, "E407: receiving failed (response too large)"},
      // The connection reads no header: an announced 2 GiB ends at the default limit.
      {"2 GiB announced", huge, net::kDefaultResponseLimit, 0,
       "E407: receiving failed (response too large)"},
      {"no memory for the first chunk",
       ServerScript::Reply("HTTP/1.0 200 OK\r\n\r\n" + std::string(1000000, 'm')),
       net::kDefaultResponseLimit, 100000, "E408: receiving failed (out of memory)"},
      // The first chunk fits, the second does not.
      {"no memory for the second chunk",
       ServerScript::Reply("HTTP/1.0 200 OK\r\n\r\n" + std::string(200000, 'j')),
       net::kDefaultResponseLimit, 200000, "E408: receiving failed (out of memory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second script answers the follow-up request, which shows the same connection still
    // works.
    testing_support::ScriptedServer server(
        {c.script, ServerScript::Reply("HTTP/1.0 200 OK\r\n\r\nstill here")});
    ASSERT_TRUE(server.listening());
    // Applies only to the worker's response buffers; 0 turns the simulation off.
    net::transportLimits().simulated_memory_limit = c.heap;
    HTTPConnection* connection =
        HTTPConnection::createConnection("127.0.0.1", server.port(), "", 0);
    ASSERT_NE(connection, nullptr);
    // Each case ends in STATE_ONLINE with an error text, never in STATE_RECEIVED.
    ASSERT_EQ(Exchange(connection, "/big", 60000, c.response_limit), net::STATE_ONLINE);
    std::optional<std::string> error = connection->takeErrorText();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->rfind(c.error, 0), 0u) << *error;
    // Never more than the limit and the chunk that crossed it, however much the server sent.
    EXPECT_LE(connection->peakHeldBytes(), int64_t{c.response_limit} + HTTPConnection::kChunkSize);
    // The worker lives on and the connection serves the next request.
    net::transportLimits().simulated_memory_limit = 0;
    // The same worker and connection serve a normal request once the heap limit is lifted.
    ASSERT_EQ(Exchange(connection, "/next"), net::STATE_RECEIVED);
    EXPECT_EQ(Received(connection), "HTTP/1.0 200 OK\r\n\r\nstill here");
    HTTPConnection::destroyConnection(connection);
  }
}

TEST_F(ConnectionTest, RequestTextsByteForByte) {
  // Only request texts are built here, so these host names are never looked up.
  HTTPConnection* c80 = HTTPConnection::createConnection("example.test", 80, "", 0);
  HTTPConnection* c8080 = HTTPConnection::createConnection("example.test", 8080, "", 0);
  ASSERT_NE(c80, nullptr);
  ASSERT_NE(c8080, nullptr);
  EXPECT_STREQ(c80->buildGetHeader("/g/versions/version.a.b.txt.bin?0af3"),
               "GET /g/versions/version.a.b.txt.bin?0af3 HTTP/1.0\r\nHost: example.test\r\n\r\n");
  // Port 80 is left out of the Host line; any other port is written after a colon.
  EXPECT_STREQ(c8080->buildGetHeader("/f"), "GET /f HTTP/1.0\r\nHost: example.test:8080\r\n\r\n");
  // Content-Length counts the body's bytes, 7 for "a=1&b=2", and the body follows the blank line.
  EXPECT_STREQ(
      c8080->buildPostHeader("/form", "a=1&b=2"),
      "POST /form HTTP/1.0\r\nHost: example.test:8080\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\na=1&b=2");
  EXPECT_EQ(c80->getServerText(), "Game-Server: example.test:80   no Proxy-Server");

  // The request and its terminating zero must fit 32 768 bytes.
  size_t overhead = std::strlen(c80->buildGetHeader("/")) - 1;
  // A path of 32767 - overhead characters makes a text of 32767 bytes, which with its terminating
  // zero fills the 32768-byte buffer exactly.
  std::string fits = "/" + std::string(32767 - overhead - 1, 'p');
  ASSERT_NE(c80->buildGetHeader(fits), nullptr);
  EXPECT_EQ(std::strlen(c80->buildGetHeader(fits)), 32767u);
  // One character more does not fit: null is returned and E105 waits.
  EXPECT_EQ(c80->buildGetHeader(fits + "p"), nullptr);
  std::optional<std::string> error = c80->takeErrorText();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->rfind("E105: request too long", 0), 0u);
  // A body of 40000 bytes exceeds the buffer by itself.
  EXPECT_EQ(c80->buildPostHeader("/form", std::string(40000, 'b')), nullptr);

  // Host names up to 1 023 characters.
  HTTPConnection* longest = HTTPConnection::createConnection(std::string(1023, 'h'), 80, "", 0);
  EXPECT_NE(longest, nullptr);
  // 1024 characters are refused for the host name and, below, for the proxy host too.
  EXPECT_EQ(HTTPConnection::createConnection(std::string(1024, 'h'), 80, "", 0), nullptr);
  EXPECT_EQ(HTTPConnection::createConnection("example.test", 80, std::string(1024, 'h'), 1),
            nullptr);
  HTTPConnection::destroyConnection(longest);

  // Through a proxy the request line carries the absolute address.
  LoopbackServer proxy(LoopbackServer::Respond("HTTP/1.0 200 OK\r\n\r\nproxied"));
  // The connection goes to the proxy at loopback; example.test is only named in the request.
  HTTPConnection* via =
      HTTPConnection::createConnection("example.test", 8080, "127.0.0.1", proxy.port());
  ASSERT_NE(via, nullptr);
  EXPECT_EQ(via->getServerText(), "Game-Server: example.test:8080   Proxy-Server: 127.0.0.1:" +
                                      std::to_string(proxy.port()));
  ASSERT_EQ(Exchange(via, "/f?1"), net::STATE_RECEIVED);
  EXPECT_EQ(Received(via), "HTTP/1.0 200 OK\r\n\r\nproxied");
  // Through a proxy the request line carries the absolute address, while the Host line stays the
  // same.
  EXPECT_EQ(proxy.lastRequest(),
            "GET http://example.test:8080/f?1 HTTP/1.0\r\nHost: example.test:8080\r\n\r\n");
  // The trace records the proxy in use.
  EXPECT_NE(NetLog().find("proxy = 127.0.0.1:" + std::to_string(proxy.port())), std::string::npos);
  for (HTTPConnection* c : {c80, c8080, via}) HTTPConnection::destroyConnection(c);
}

}  // namespace
