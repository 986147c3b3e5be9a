/*
 * Tests the watchdog line protocol at three levels: field escaping, splitting and joining;
 * LineAssembler's cutting of bytes into lines; and the server side. On that side
 * ProtocolServerTest::Poll feeds bytes through one LineAssembler into HandleClientLine for a
 * client named "game" and collects every response line. FakeHost records each host call as text
 * and keeps parameters in a table, so a test can check both the responses and what reached the
 * host. The server fixture runs in a temporary working folder with logging started, and
 * LoggedMessages reads "watchdog.log" back to compare what was logged.
 */
#include "watchdog/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "log/log.h"
#include "platform/files.h"
#include "testing/temp_folder.h"

namespace watchdog {
namespace {

using testing_support::TempFolder;

// Copies fields into std::string values so gtest can compare and print whole lists.
std::vector<std::string> Texts(const TArray<String>& fields) {
  std::vector<std::string> texts;
  for (int32_t i = 0; i < fields.count(); ++i) texts.emplace_back(fields[i].view());
  return texts;
}

TArray<String> Fields(const std::vector<std::string>& texts) {
  TArray<String> fields(8, 8);
  for (const std::string& t : texts)
    fields.Append(String(static_cast<int32_t>(t.size()), t.data()));
  return fields;
}

TEST(ProtocolFieldTest, EncodeAndDecodeCases) {
  struct Case {
    std::string plain;
    std::string encoded;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a;b", "a\\59b"},
      {"\n&;=\\", "\\10\\38\\59\\61\\92"},
      {std::string("\r\0\xE4\x80", 4), std::string("\r\0\xE4\x80", 4)},  // written as they are
      {"\\59", "\\9259"},  // an escaped backslash is not read as the start of an escape
  };
  // Each case checks both directions: encoding gives the encoded form, and decoding it restores
  // the plain text.
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(EncodeField(c.plain).view()), c.encoded) << c.plain;
    String decoded;
    EXPECT_TRUE(DecodeField(c.encoded, &decoded)) << c.encoded;
    EXPECT_EQ(std::string(decoded.view()), c.plain) << c.encoded;
  }
}

TEST(ProtocolFieldTest, DecodeRefusesEveryOtherBackslashSequence) {
  // Each fails for its own reason: 99 is not one of the five codes; "a\5" and "a\" lack digits;
  // "\x1" and "\1x" hold a non-digit; "\09" is code 9; "\010" reads "01", code 1.
  for (const char* bad : {"\\99", "a\\5", "a\\", "\\x1", "\\1x", "\\09", "\\010"}) {
    String decoded;
    EXPECT_FALSE(DecodeField(bad, &decoded)) << bad;
  }
}

TEST(ProtocolFieldTest, SplitCutsAtEverySemicolonAndDecodesEachField) {
  struct Case {
    std::string line;
    bool ok;
    std::vector<std::string> fields;
  } cases[] = {
      {"", true, {""}},
      {"GetParameter;versionhash", true, {"GetParameter", "versionhash"}},
      {"a;", true, {"a", ""}},
      {";;", true, {"", "", ""}},
      {"a\\59b;c\\61", true, {"a;b", "c="}},
      {std::string("a;b\0;c", 6), true, {"a", "b"}},  // the line ends at its first NUL
      {"x\\99;y\\92", false, {"x", "y\\"}},           // the good field is still decoded
  };
  for (const Case& c : cases) {
    TArray<String> fields;
    EXPECT_EQ(SplitFields(c.line, &fields), c.ok) << c.line;
    EXPECT_EQ(Texts(fields), c.fields) << c.line;
  }
}

TEST(ProtocolFieldTest, JoinEncodesAndSeparates) {
  EXPECT_EQ(std::string(JoinFields(Fields({})).view()), "");
  EXPECT_EQ(std::string(JoinFields(Fields({""})).view()), "");
  // Two empty fields need the separator, so they join to ";" and not to "".
  EXPECT_EQ(std::string(JoinFields(Fields({"", ""})).view()), ";");
  EXPECT_EQ(std::string(JoinFields(Fields({"a;b", "c\nd", "e"})).view()), "a\\59b;c\\10d;e");
  // Join and split are inverse for any list of more than one field or one non-empty field.
  TArray<String> back;
  ASSERT_TRUE(SplitFields(JoinFields(Fields({"x=1&y=2", "\\", ""})).view(), &back));
  EXPECT_EQ(Texts(back), (std::vector<std::string>{"x=1&y=2", "\\", ""}));
}

TEST(ProtocolLineTest, LinesCompleteOnlyAtLfAndDropEveryCr) {
  LineAssembler assembler;
  std::vector<std::string> lines;
  assembler.Feed("<GetPara", &lines);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(assembler.pending(), "<GetPara");
  // The CRLF completes the first line, ">O\rK\r\n" gives ">OK", the lone LF gives an empty line,
  // and "<tail" waits.
  assembler.Feed("meter;x\r\n>O\rK\r\n\n<tail", &lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"<GetParameter;x", ">OK", ""}));
  EXPECT_EQ(assembler.pending(), "<tail");
}

TEST(ProtocolLineTest, AnOverlongLineIsDroppedWholeAndTheNextOneArrives) {
  const size_t limit = LineAssembler::kMaxClientLine;
  LineAssembler assembler;
  std::vector<std::string> lines;
  // A line of exactly the limit still counts; one byte more, fed in pieces across polls, is
  // dropped up to its LF without the buffer ever holding more than the limit.
  assembler.Feed(std::string(limit, 'a') + "\n", &lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), limit);
  lines.clear();
  // Four pieces of a third of the limit add up to more than the limit without any LF.
  const std::string piece(limit / 3, 'b');
  for (int i = 0; i < 4; ++i) {
    assembler.Feed(piece, &lines);
    EXPECT_LE(assembler.pending().size(), limit);
  }
  // The CR is skipped and the LF ends the dropped line, so only the next line is delivered.
  assembler.Feed("b\r\n<GetParameter;x\n", &lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"<GetParameter;x"}));
  EXPECT_EQ(assembler.TakeDroppedLines(), 1u);
  EXPECT_EQ(assembler.TakeDroppedLines(), 0u);
  EXPECT_EQ(assembler.pending(), "");
}

// A server's parameters and calls, recorded.
class FakeHost : public CommandHost {
 public:
  // Returns execute_result, so a test can make Execute fail.
  bool Execute(const String& name, const String& executable, const String& arguments,
               const String& log_file) override {
    calls.push_back("Execute " + Join({name, executable, arguments, log_file}));
    return execute_result;
  }
  void Schedule(const String& name, const String& executable, const String& arguments,
                const String& log_file) override {
    calls.push_back("Schedule " + Join({name, executable, arguments, log_file}));
  }
  void SetParameter(const String& name, const String& value) override {
    calls.push_back("SetParameter " + Join({name, value}));
    // Any earlier value is removed before inserting, so a second set leaves one entry.
    parameters.Remove(name);
    parameters.Insert(name, value);
  }
  String GetParameter(const String& name) override {
    const String* value = parameters.Find(name);
    // A name never set gives the empty text, as CommandHost requires.
    return value == nullptr ? String() : *value;
  }
  void LogToConsole(const std::u16string& text) override { console.push_back(text); }

  // Each part is followed by '|', so empty arguments stay visible, as in "next.exe||next.log|".
  static std::string Join(std::initializer_list<String> parts) {
    std::string joined;
    for (const String& p : parts) joined += std::string(p.view()) + "|";
    return joined;
  }

  bool execute_result = true;
  std::vector<std::string> calls;
  std::vector<std::u16string> console;
  THashTable<String, String> parameters{128};
};

// Runs each test in a scratch folder with "watchdog.log" open, so the logged lines can be read.
class ProtocolServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = platform::GetWorkingFolder();
    // The log is read back by relative name, so the working folder is switched before logging
    // starts.
    ASSERT_TRUE(platform::SetWorkingFolder(folder_.path()));
    ASSERT_TRUE(StartLogging());
  }
  void TearDown() override {
    // Logging is shut down before the folder is switched back and the scratch folder goes away.
    ShutdownLogging();
    platform::SetWorkingFolder(previous_);
  }

  // The log's messages so far, one per element, without their time stamps.
  std::vector<std::string> LoggedMessages() {
    std::string bytes;
    EXPECT_TRUE(platform::ReadWholeFile("watchdog.log", &bytes));
    std::u16string units;
    // Skips the first two bytes and rebuilds UTF-16 units little-endian, low byte first.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    std::string text = NarrowUnits(units);
    std::vector<std::string> messages;
    size_t start = 0;
    // Messages are separated by CRLF; the text before the first "||" is cut off.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      std::string line = text.substr(start, end - start);
      size_t bar = line.find("||");
      messages.push_back(bar == std::string::npos ? line : line.substr(bar + 2));
    }
    return messages;
  }

  // Feeds client output and returns everything the server would write back.
  std::string Poll(std::string_view bytes) {
    std::vector<std::string> lines;
    assembler_.Feed(bytes, &lines);
    std::string written;
    for (const std::string& line : lines) {
      // Every line completed by this poll is handled in order, and its response, if any, is
      // appended.
      LineOutcome outcome = HandleClientLine(&host_, &requests_, "game", line);
      if (outcome.respond) written += std::string(outcome.response.view());
    }
    return written;
  }

  FakeHost host_;
  RequestTable requests_;
  LineAssembler assembler_;

 private:
  TempFolder folder_;
  std::string previous_;
};

TEST_F(ProtocolServerTest, EachCommandIsAnsweredAsItsTableSays) {
  // The stored ';' shows up escaped in the response as "v\591".
  host_.parameters.Insert("versionhash", "v;1");
  struct Case {
    std::string request;
    std::string response;
  } cases[] = {
      {"<GetParameter;versionhash\n", "<OK;v\\591\n"},
      {"<GetParameter;absent\n", "<OK\n"},
      {"<SetParameter;name;a\\61b\n", "<OK\n"},
      {"<SetParameter;name\n", "<ERROR;;invalid number of arguments\n"},
      {"<Execute;game;game.exe;-x 1;game.log\n", "<OK\n"},
      {"<Schedule;next;next.exe;;next.log\n", "<OK\n"},
      {"<LogToConsole;hi\n", "<OK\n"},
      {"<LogToConsole\n", "<ERROR;;invalid number of arguments\n"},
      {"<Foo\n", "<ERROR;;unknown command\n"},
      {"<getparameter;versionhash\n", "<ERROR;;unknown command\n"},  // names are case-sensitive
      {"<GetStat\n", "<ERROR;;unknown command\n"},  // the console is out of a client's reach
      {"<\n", "<ERROR;;unknown command\n"},
      {"<GetParameter;\\99\n", "<ERROR;;could not decode\n"},
      {"<GetParameter;x\\5\n", "<ERROR;;could not decode\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Poll(c.request), c.response) << c.request;
  // Only calls that passed the name and count checks reach the host; GetParameter and LogToConsole
  // are not recorded here.
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"SetParameter name|a=b|",
                                                   "Execute game|game.exe|-x 1|game.log|",
                                                   "Schedule next|next.exe||next.log|"}));
  EXPECT_EQ(host_.console, std::vector<std::u16string>{u"hi"});
}

TEST_F(ProtocolServerTest, FailuresAreLoggedAndOddLinesGetNoAnswer) {
  host_.execute_result = false;
  // The CR before the LF is dropped, so the request is read exactly as with LF alone.
  EXPECT_EQ(Poll("<SetParameter;x\r\n"), "<ERROR;;invalid number of arguments\n");
  EXPECT_EQ(Poll("<Foo\n"), "<ERROR;;unknown command\n");
  // A failed Execute has no results to report, hence nothing after "<ERROR;".
  EXPECT_EQ(Poll("<Execute;game;missing.exe;;game.log\n"), "<ERROR;\n");  // no results
  // "hello" has an unknown first byte, and the CRLF after it makes an empty line; neither gets a
  // response.
  EXPECT_EQ(Poll("hello\n\r\n"), "");
  // An unknown command is logged twice: once by ExecuteCommand, once as a failed command.
  EXPECT_EQ(LoggedMessages(), (std::vector<std::string>{
                                  "command 'SetParameter;x' failed, 'invalid number of arguments'",
                                  "unknown command Foo",
                                  "command 'Foo' failed, 'unknown command'",
                                  "command 'Execute;game;missing.exe;;game.log' failed, ''",
                                  "got invalid line from client 'hello'",
                                  "got empty line from client",
                              }));
}

TEST_F(ProtocolServerTest, ALineSplitAcrossPollsIsHandledOnceWhenItsLfArrives) {
  EXPECT_EQ(Poll("<SetParameter;k"), "");
  EXPECT_EQ(Poll(";v"), "");
  EXPECT_TRUE(host_.calls.empty());
  // Nothing runs until the LF arrives; then both lines are answered in order within the same poll.
  EXPECT_EQ(Poll("\r\n<GetParameter;k\r\n"), "<OK\n<OK;v\n");
  EXPECT_EQ(host_.calls, std::vector<std::string>{"SetParameter k|v|"});
}

TEST_F(ProtocolServerTest, LogToConsoleDecodesUtf8) {
  EXPECT_EQ(Poll("<LogToConsole;\xC3\xA4|\xED\xA0\x80|\xE2\x82\xAC\n"), "<OK\n");
  // The first and last sequences convert to their characters; the middle three bytes come out as a
  // single '?'.
  EXPECT_EQ(host_.console, std::vector<std::u16string>{u"\u00E4|?|\u20AC"});
}

TEST_F(ProtocolServerTest, AnswersCompleteTheOldestOpenRequestOfTheirClient) {
  // Ids count up from 0 across all clients.
  int32_t older = requests_.Record("game", "Ping");
  int32_t newer = requests_.Record("game", "Ping");
  int32_t other = requests_.Record("tool", "Ping");
  EXPECT_EQ((std::vector<int32_t>{older, newer, other}), (std::vector<int32_t>{0, 1, 2}));

  // The answer goes to "game"'s oldest open request, id 0.
  EXPECT_EQ(Poll(">OK;x\n"), "");
  bool failed = true;
  TArray<String> results;
  // The newer request is still unanswered, and "tool"'s request never had an answer; both give
  // false without logging.
  EXPECT_FALSE(requests_.Query(newer, &failed, &results));
  EXPECT_FALSE(requests_.Query(other, &failed, &results));
  ASSERT_TRUE(requests_.Query(older, &failed, &results));
  EXPECT_FALSE(failed);
  EXPECT_EQ(Texts(results), std::vector<std::string>{"x"});
  // The id was forgotten by the first Query, so this call logs "invalid request ID queried".
  EXPECT_FALSE(requests_.Query(older, &failed, &results));  // collected once only

  // "NO" is not "OK", so the request fails, and its escaped fields are decoded.
  EXPECT_EQ(Poll(">NO;a\\59b;c\n"), "");
  ASSERT_TRUE(requests_.Query(newer, &failed, &results));
  EXPECT_TRUE(failed);
  EXPECT_EQ(Texts(results), (std::vector<std::string>{"a;b", "c"}));

  // "game" has nothing open, so the answer changes nothing.
  EXPECT_EQ(Poll(">OK;stray\n"), "");  // nothing open for "game": dropped
  // Only "tool"'s request remains open.
  EXPECT_EQ(requests_.open_count(), 1);
  // Ids are never reused: the next one is 3.
  EXPECT_EQ(requests_.Record("game", "Ping"), 3);
  EXPECT_EQ(LoggedMessages(), std::vector<std::string>{"invalid request ID queried"});
}

TEST(ProtocolRequestLineTest, ServerRequestsAreEncodedLikeClientOnes) {
  EXPECT_EQ(std::string(ServerRequestLine("Ping", Fields({})).view()), ">Ping\n");
  // The command and every argument are escaped alike, and the empty last argument still adds its
  // separator.
  EXPECT_EQ(std::string(ServerRequestLine("Set;x", Fields({"a=b", ""})).view()),
            ">Set\\59x;a\\61b;\n");
}

TEST(ProtocolRunCommandTest, ResponseIsTheJoinedResults) {
  FakeHost host;
  host.parameters.Insert("commandline", "-a 1;2");
  String response;
  EXPECT_TRUE(RunCommand(&host, "server", "GetParameter;commandline", &response));
  // The response is only the escaped results, with no "<OK" head.
  EXPECT_EQ(std::string(response.view()), "-a 1\\592");
  EXPECT_TRUE(RunCommand(&host, "server", "SetParameter;k;v", &response));
  EXPECT_EQ(std::string(response.view()), "");
  EXPECT_FALSE(RunCommand(&host, "server", "SetParameter;k", &response));
  // A failure returns false and gives the error text as the whole response.
  EXPECT_EQ(std::string(response.view()), "invalid number of arguments");
}

}  // namespace
}  // namespace watchdog
