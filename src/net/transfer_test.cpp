#include "net/transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "net/connection.h"
#include "testing/net_fixture.h"
#include "testing/misbehaving_server.h"
#include "testing/scripted_server.h"

namespace {

using net::HTTPConnection;
using net::ParseResponseHeader;
using net::ResponseHeader;
using net::Transfer;
using testing_support::LoopbackServer;

class TransferTest : public testing_support::NetTest {
 protected:
  // Steps the transfer as the engine does until it reports finished.
  static bool Run(Transfer& t, uint32_t limit_ms = 10000) {
    return WaitFor([&t] { return t.step(); }, limit_ms);
  }
};

TEST_F(TransferTest, GetReturnsStatusBodyAndLength) {
  LoopbackServer server(
      LoopbackServer::Respond("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world"));
  {
    Transfer t("127.0.0.1", server.port(), "/g/file.bin?1a", "", "", 0);
    ASSERT_TRUE(Run(t));
    EXPECT_EQ(t.getStatusCode(), 200);
    EXPECT_STREQ(t.getBody(), "hello world");
    EXPECT_EQ(t.getContentLength(), 11);
    EXPECT_EQ(t.getBodyReceived(), 11);
    // The header is terminated after its last line break.
    EXPECT_STREQ(t.getData(), "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n");
    EXPECT_FALSE(t.getErrorText().has_value());
    EXPECT_FALSE(t.isIdle());
    EXPECT_GT(t.getElapsed(), 0u);
  }
  // The destructor's disconnect meets an idle connection; its E102 goes only to the log.
  ASSERT_NE(net::currentConnection, nullptr);
  EXPECT_FALSE(net::currentConnection->takeErrorText().has_value());
  EXPECT_NE(NetLog().find("E102: cannot disconnect in this state"), std::string::npos);
}

TEST_F(TransferTest, HeaderCasesThroughTheWholeExchange) {
  struct Case {
    std::string response;
    int32_t status;
    std::string body;  // what getBody shows
    int32_t content_length;
  };
  const Case cases[] = {
      {"HTTP/1.1 404 Not Found\r\n\r\n", 404, "", 0},
      // Only the exact spelling counts; otherwise the body's size is the length.
      {"HTTP/1.0 200 OK\r\ncontent-length: 99\r\n\r\nabc", 200, "abc", 3},
      // An announced length is kept even when the body is shorter.
      {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", 200, "abc", 10},
      // Without the empty line there is no body: the whole response stands for it.
      {"HTTP/1.0 200 OK\r\nX-A: b", 200, "HTTP/1.0 200 OK\r\nX-A: b", 0},
      {"garbage", 0, "garbage", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    LoopbackServer server(LoopbackServer::Respond(c.response));
    Transfer t("127.0.0.1", server.port(), "/h", "", "", 0);
    ASSERT_TRUE(Run(t));
    EXPECT_EQ(t.getStatusCode(), c.status);
    ASSERT_NE(t.getBody(), nullptr);
    EXPECT_EQ(std::string(t.getBody()), c.body);
    EXPECT_EQ(t.getContentLength(), c.content_length);
  }
}

TEST_F(TransferTest, ProgressShowsWhileALargeResponseArrives) {
  const std::string header = "HTTP/1.0 200 OK\r\nContent-Length: 400000\r\n\r\n";
  LoopbackServer server(
      [&header](platform::Socket& client, const std::string&, const std::atomic<bool>& stop) {
        if (!LoopbackServer::SendAll(client, header)) return;
        for (int sent = 0; sent < 400000 && !stop.load(); sent += 10000) {
          if (!LoopbackServer::SendAll(client,
                                       std::string(10000, static_cast<char>('a' + sent % 26)))) {
            return;
          }
          platform::SleepMs(10);
        }
      });
  Transfer t("127.0.0.1", server.port(), "/big", "", "", 0);
  int32_t status_while_running = 0;
  int32_t progress_while_running = 0;
  ASSERT_TRUE(WaitFor([&] {
    if (t.step()) return true;
    if (net::currentConnection->getState() != net::STATE_RECEIVING) return false;
    status_while_running = t.getStatusCode();
    progress_while_running = std::max(progress_while_running, t.getBodyReceived());
    return false;
  }));
  // The header came from a snapshot taken after the first full chunk.
  EXPECT_EQ(status_while_running, 200);
  EXPECT_GE(progress_while_running, 131070 - static_cast<int32_t>(header.size()));
  EXPECT_EQ(t.getContentLength(), 400000);
  EXPECT_EQ(t.getBodyReceived(), 400000);
  EXPECT_EQ(t.getDataLength(), static_cast<int32_t>(header.size()) + 400000);
}

TEST(TransferParseTest, FieldValuesEndWithTheirLine) {
  // The status code sits at a fixed place in its line; a shorter line has none, whatever follows
  // it, and the header's values are the same whether the rest has arrived or not.
  struct Case {
    std::string response;
    int32_t status;
    int32_t content_length;
  };
  const Case cases[] = {
      {"HTTP/\r\n\r\n404 Not Found\r\nContent-Length: 8\r\n", 0, -1},
      {"HTTP/1\r\n 503\r\n\r\n", 0, -1},
      {"HTTP/1.0\r\n200\r\n\r\n", 0, -1},
      {"HTTP/1.0 \r\n\r\n7", 0, -1},
      {"HTTP/1.0 2\r\nContent-Length: \r\n9\r\n\r\n", 2, 0},
  };
  for (const Case& c : cases) {
    ResponseHeader whole;
    ASSERT_TRUE(
        ParseResponseHeader(c.response.data(), static_cast<int32_t>(c.response.size()), &whole))
        << c.response;
    EXPECT_EQ(whole.status_code, c.status) << c.response;
    EXPECT_EQ(whole.content_length, c.content_length) << c.response;
    ResponseHeader early;
    ASSERT_TRUE(ParseResponseHeader(c.response.data(), whole.header_length - 1, &early));
    EXPECT_EQ(early.status_code, whole.status_code) << c.response;
    EXPECT_EQ(early.header_length, whole.header_length) << c.response;
  }
}

TEST(TransferParseTest, HeaderSplitAcrossSnapshotsIsParsedFromTheLaterOne) {
  // Without a started layer the transfer has no connection; parsing needs none.
  Transfer t("example.test", 80, "/", "", "", 0);
  const std::string full = "HTTP/1.0 503 Busy\r\nContent-Length: 42\r\n\r\nbody";
  for (size_t cut : {size_t{0}, size_t{10}, size_t{20}, full.find("\r\n\r\n") + 2}) {
    EXPECT_FALSE(t.parseHeader(full.data(), static_cast<int32_t>(cut))) << cut;
  }
  EXPECT_TRUE(t.parseHeader(full.data(), static_cast<int32_t>(full.size())));
  EXPECT_EQ(t.getStatusCode(), 503);
  EXPECT_EQ(t.getContentLength(), 42);
  EXPECT_FALSE(t.parseHeader(nullptr, 10));
  std::string copy = full;
  EXPECT_EQ(t.locateBody(&copy[0], 0), nullptr);
  EXPECT_STREQ(t.locateBody(&copy[0], static_cast<int32_t>(copy.size())), "body");
  EXPECT_STREQ(copy.c_str(), "HTTP/1.0 503 Busy\r\nContent-Length: 42\r\n");
  EXPECT_TRUE(t.step());  // no connection: finished at once
  EXPECT_EQ(t.getErrorText(), std::string("an unspecified error occured."));
  EXPECT_TRUE(t.isIdle());
}

TEST_F(TransferTest, ConnectionsAreReusedOnlyThroughTheSameProxy) {
  LoopbackServer server(LoopbackServer::Respond("HTTP/1.0 200 OK\r\n\r\nok"));
  uint32_t identities[4];
  const char* hosts[4] = {"127.0.0.1", "127.0.0.1", "example.test", "example.test"};
  for (int i = 0; i < 4; ++i) {
    bool proxied = i >= 2;
    Transfer t(hosts[i], proxied ? 8080 : server.port(), "/r", "", proxied ? "127.0.0.1" : "",
               proxied ? server.port() : 0);
    ASSERT_TRUE(Run(t));
    EXPECT_EQ(t.getStatusCode(), 200);
    EXPECT_STREQ(t.getBody(), "ok");
    identities[i] = net::currentConnection->identity();
  }
  EXPECT_NE(identities[0], identities[1]);  // without a proxy: a fresh connection each time
  EXPECT_NE(identities[1], identities[2]);
  EXPECT_EQ(identities[2], identities[3]);
  EXPECT_EQ(server.accepted(), 4);
}

TEST_F(TransferTest, FailedExchangesFinishWithoutDataAndWithTheReason) {
  net::transportLimits().response_timeout_s = 1;
  LoopbackServer silent(LoopbackServer::Silent());
  {
    Transfer t("127.0.0.1", silent.port(), "/s", "", "", 0);
    ASSERT_TRUE(Run(t));
    EXPECT_EQ(t.getStatusCode(), 0);
    EXPECT_EQ(t.getData(), nullptr);
    EXPECT_EQ(t.getBody(), nullptr);
    std::optional<std::string> error = t.getErrorText();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->rfind("E406: receiving failed (timeout)", 0), 0u);
  }
  {
    // A request that does not fit is refused and the exchange ends.
    LoopbackServer server(LoopbackServer::Respond("HTTP/1.0 200 OK\r\n\r\nok"));
    Transfer t("127.0.0.1", server.port(), "/" + std::string(40000, 'x'), "", "", 0);
    ASSERT_TRUE(Run(t));
    EXPECT_EQ(t.getData(), nullptr);
    std::optional<std::string> error = t.getErrorText();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->rfind("E105: request too long", 0), 0u);
  }
  HTTPConnection::shutdown();
  Transfer t("127.0.0.1", 80, "/", "", "", 0);  // no layer, no connection
  EXPECT_TRUE(t.step());
  EXPECT_EQ(t.getErrorText(), std::string("an unspecified error occured."));
}

TEST_F(TransferTest, HostileServersFailTheTransferInBoundedMemory) {
  using testing_support::ServerScript;
  ServerScript endless = ServerScript::EndlessBody();
  endless.max_bytes = int64_t{256} << 20;  // far beyond the default limit
  ServerScript huge = ServerScript::HugeContentLength();
  huge.max_bytes = int64_t{256} << 20;
  ServerScript endless_header = ServerScript::EndlessHeader();
  endless_header.max_bytes = int64_t{256} << 20;
  struct Case {
    const char* name;
    ServerScript script;
    int32_t response_limit;
    const char* error;
  };
  const Case cases[] = {
      {"endless body, default limit", endless, net::kDefaultResponseLimit,
       "E407: receiving failed (response too large)"},
      {"endless body, owner's limit", endless, 300000,
       "E407: receiving failed (response too large)"},
      // Refused as soon as the header is seen, not after reading up to the limit.
      {"2 GiB announced", huge, net::kDefaultResponseLimit,
       "E407: receiving failed (response too large) (State:5"},
      {"header without end", endless_header, net::kDefaultResponseLimit,
       "E409: receiving failed (header too long) (State:5"},
      // The same rule when the whole response came in one piece.
      {"complete response, header without end",
       ServerScript::Reply("HTTP/1.0 200 OK\r\nX-Long: " + std::string(70000, 'h')),
       net::kDefaultResponseLimit, "E409: receiving failed (header too long)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ScriptedServer server(c.script);
    ASSERT_TRUE(server.listening());
    Transfer t("127.0.0.1", server.port(), "/hostile", "", "", 0, c.response_limit);
    ASSERT_TRUE(Run(t, 60000));
    EXPECT_EQ(t.getStatusCode(), 0);
    EXPECT_EQ(t.getData(), nullptr);
    EXPECT_EQ(t.getBody(), nullptr);
    EXPECT_EQ(t.getContentLength(), 0);
    std::optional<std::string> error = t.getErrorText();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->rfind(c.error, 0), 0u) << *error;
    HTTPConnection* connection = net::currentConnection;
    ASSERT_NE(connection, nullptr);
    EXPECT_LE(connection->peakHeldBytes(), int64_t{c.response_limit} + HTTPConnection::kChunkSize);
    // A missing header costs one window's copy, not a copy of everything per step.
    EXPECT_LE(connection->snapshotBytesCopied(), HTTPConnection::kSnapshotCapacity);
    // The exchange is over: the connection goes back to idle.
    EXPECT_TRUE(WaitFor([connection] { return connection->getState() == net::STATE_ONLINE; }));
  }
}

TEST_F(TransferTest, WhatMisbehavingServersLeaveForTheOwnerToJudge) {
  using testing_support::ServerScript;
  const std::string file = "the real file " + std::string(3000, 'f');
  struct Case {
    const char* name;
    ServerScript script;
    int status;
    const char* body_start;  // nullptr: no body; empty: not judged
  };
  const Case cases[] = {
      {"404", ServerScript::Status(404), 404, "<html>"},
      {"500", ServerScript::Status(500), 500, "<html>"},
      {"302 is not followed", ServerScript::Redirect("http://127.0.0.1:1/elsewhere"), 302,
       "<html>"},
      {"HTML page", ServerScript::HtmlPage(), 200, "<!DOCTYPE"},
      // No status line: status 0, which the owner treats as no answer.
      {"garbage", ServerScript::Garbage(), 0, ""},
      {"short body", ServerScript::ShortBody(file, 100), 200, "the real file"},
      {"drip", ServerScript::Drip("slow", 2), 200, "slow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ScriptedServer server(c.script);
    ASSERT_TRUE(server.listening());
    Transfer t("127.0.0.1", server.port(), "/file", "", "", 0);
    ASSERT_TRUE(Run(t, 30000));
    EXPECT_EQ(t.getStatusCode(), c.status);
    if (c.body_start == nullptr) {
      EXPECT_EQ(t.getBody(), nullptr);
    } else if (*c.body_start != '\0') {
      ASSERT_NE(t.getBody(), nullptr);
      EXPECT_EQ(std::string(t.getBody()).rfind(c.body_start, 0), 0u) << t.getBody();
    }
  }
  // A reset may overtake the bytes before it (no answer) or come after them were read (a short
  // body, as it arrived); either way nothing but a prefix of the file is handed on.
  testing_support::ScriptedServer reset(ServerScript::ResetMidBody(file, 100));
  Transfer t("127.0.0.1", reset.port(), "/file", "", "", 0);
  ASSERT_TRUE(Run(t, 30000));
  if (t.getBody() == nullptr) {
    EXPECT_EQ(t.getStatusCode(), 0);
  } else {
    EXPECT_EQ(t.getStatusCode(), 200);
    EXPECT_EQ(file.rfind(t.getBody(), 0), 0u) << t.getBody();
  }
}

TEST_F(TransferTest, AbandonedExchangeIsNotTakenForTheNextTransfersAnswer) {
  using testing_support::ServerScript;
  // The first exchange's answer comes slowly; the second is answered at once.
  ServerScript slow = ServerScript::EndlessBody();
  slow.text = "HTTP/1.0 404 Not Found\r\nContent-Length: 999\r\n\r\n";
  slow.pause_ms = 50;
  slow.max_bytes = 65536 * 4;
  testing_support::ScriptedServer proxy(
      {slow, ServerScript::Reply("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok")});
  {
    Transfer first("example.test", 8080, "/first", "", "127.0.0.1", proxy.port());
    ASSERT_TRUE(WaitFor([&] {
      EXPECT_FALSE(first.step());
      return net::currentConnection->getState() == net::STATE_RECEIVING && proxy.bytesSent() > 0;
    }));
  }  // abandoned in the middle of its response
  Transfer second("example.test", 8080, "/second", "", "127.0.0.1", proxy.port());
  ASSERT_TRUE(Run(second));
  EXPECT_EQ(second.getStatusCode(), 200);
  EXPECT_EQ(second.getContentLength(), 2);
  ASSERT_NE(second.getBody(), nullptr);
  EXPECT_STREQ(second.getBody(), "ok");
  EXPECT_FALSE(second.getErrorText().has_value());
  EXPECT_EQ(proxy.lastRequest().rfind("GET http://example.test:8080/second ", 0), 0u);
}

TEST_F(TransferTest, AWholeExchangeWaitsOutNoStepInterval) {
  // Every wait of the transport is bounded by 10 s here. A request that served even one interval
  // (before connecting, sending, the first look for data or closing, in the destructor's
  // disconnect, or in the shutdown) would take that long; the wake-ups make it take milliseconds.
  net::TransportLimits& limits = net::transportLimits();
  limits.step_interval_ms = 10000;
  limits.disconnect_retry_ms = 10000;
  limits.shutdown_poll_ms = 10000;
  LoopbackServer server(
      LoopbackServer::Respond("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nquick"));
  uint32_t start = platform::TickCount();
  {
    // Stepped when the watch reports a change (a lost change costs the whole time-out), and a
    // little later, so that each request finds the worker waiting for it.
    net::TransferWatch watch;
    Transfer t("127.0.0.1", server.port(), "/q", "", "", 0);
    while (!t.step()) {
      watch.wait(10000);
      platform::SleepMs(20);
    }
    EXPECT_EQ(t.getStatusCode(), 200);
    ASSERT_NE(t.getBody(), nullptr);
    EXPECT_STREQ(t.getBody(), "quick");
  }
  HTTPConnection::shutdown();
  EXPECT_LT(platform::TickCount() - start, 5000u);
  // The destructor still met an idle connection and said so.
  EXPECT_NE(NetLog().find("E102: cannot disconnect in this state"), std::string::npos);
}

TEST_F(TransferTest, TheFirstLookAfterTheAnswerArrivedEndsTheExchange) {
  // An owner that looks at a slow cadence: the request goes out with the connect, and the look
  // that finds the response waiting takes it and reports finished. One thing per look (connect,
  // send, take, report) would need four looks.
  net::transportLimits().step_interval_ms = 10000;
  LoopbackServer server(
      LoopbackServer::Respond("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfour"));
  Transfer t("127.0.0.1", server.port(), "/f", "", "", 0);
  ASSERT_FALSE(t.step());
  ASSERT_TRUE(WaitFor([] { return net::currentConnection->getState() == net::STATE_RECEIVED; }));
  ASSERT_TRUE(t.step());
  EXPECT_EQ(t.getStatusCode(), 200);
  ASSERT_NE(t.getBody(), nullptr);
  EXPECT_STREQ(t.getBody(), "four");
  EXPECT_EQ(server.lastRequest().rfind("GET /f HTTP/1.0\r\n", 0), 0u);
}

TEST_F(TransferTest, ARequestQueuedWithTheConnectGoesNowhereWhenTheOwnerLeavesFirst) {
  // Abandoned while the (slow) connect is under way: the request is not sent, and the destructor
  // closes the connection once it is made, as it did when requests waited for the connection.
  net::transportLimits().simulated_lookup_delay_ms = 100;
  net::transportLimits().disconnect_retry_ms = 5000;
  LoopbackServer server(LoopbackServer::Respond("HTTP/1.1 200 OK\r\n\r\n"));
  {
    Transfer t("127.0.0.1", server.port(), "/never", "", "", 0);
    ASSERT_FALSE(t.step());
  }
  ASSERT_TRUE(WaitFor([] { return net::currentConnection->getState() == net::STATE_ONLINE; }, 2000))
      << NetLog();
  EXPECT_EQ(server.lastRequest(), "");
  EXPECT_EQ(NetLog().find("E102: cannot disconnect in this state"), std::string::npos);
  EXPECT_EQ(NetLog().find(">HTTPConnection::send"), std::string::npos);
}

TEST_F(TransferTest, GuardGivesUpWhenTheConnectionIsNotReadyInTime) {
  // A slow name look-up and a guard of 0 whole seconds: the guard fires after about one second.
  net::transportLimits().simulated_lookup_delay_ms = 1500;
  net::transportLimits().transfer_guard_s = 0;
  Transfer t("127.0.0.1", 9, "/", "", "", 0);
  ASSERT_TRUE(Run(t, 5000));
  EXPECT_GE(t.getElapsed(), 1000u);
  EXPECT_LT(net::currentConnection->getState(), net::STATE_CONNECTED);
  EXPECT_EQ(t.getData(), nullptr);
}

}  // namespace
