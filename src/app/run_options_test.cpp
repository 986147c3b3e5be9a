/*
 * Tests how one run's options are read, and the helpers that rebuild, quote and split argument
 * text. ReadRunOptions reads from and writes to the process-wide runCommandLine, runOptions and
 * windowMode, so the fixture resets all three around each test and before each read. The
 * forwarding tests split the produced text again with NextToken and require the original arguments
 * back, both from AppendArgumentsFrom and from RenewalArguments. ParseServerAddress is checked
 * against a table of accepted and rejected values, with 80 as the default port.
 */
#include "app/run_options.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/renewal.h"
#include "build_settings.h"
#include "core/tokenizer.h"

namespace {

class RunOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // windowMode goes back to true because cases switch it off and "-check 1" turns it off inside
  // ReadRunOptions; left false, later reads would stop requiring the release inputs.
  static void Reset() {
    runOptions = RunOptions();
    runCommandLine.reset();
    windowMode = true;
  }
  // Resets first, so a value left by an earlier read in the same test cannot make the option set
  // look complete.
  static bool Read(const std::string& text) {
    Reset();
    runCommandLine = std::make_unique<CommandLine>(text.c_str());
    return ReadRunOptions();
  }
};

// The four options every non-hash case needs. The program path is quoted because it holds a blank,
// and ownPath must come back without the quotes.
const char kBase[] = "\"C:\\Game Dir\\updater.exe\" -language de -edition ed -endowment en -game g";
// The inputs a release needs in window mode. Target already ends in '/', so it stays as given,
// while source gets a '\' appended.
const char kRelease[] =
    " -old_version ov -old_hashes oh -new_version nv -new_hashes nh -source src -target dst/"
    " -tag t -url u";

TEST_F(RunOptionsTest, Completeness) {
  struct Case {
    std::string text;
    bool window;  // windowMode before the read
    bool result;
  } cases[] = {
      {std::string(kBase) + " -execute game.exe", true, true},
      {std::string(kBase) + " -install a.pak", true, true},
      {std::string(kBase) + " -release 1" + kRelease, true, true},
      {std::string(kBase), true, false},                         // none of execute/release/install
      {std::string(kBase) + " -release 0", true, false},          // a cleared flag is no release
      {std::string(kBase) + " -release 1", true, false},          // release inputs missing
      {std::string(kBase) + " -release 1", false, true},          // ... not needed without window
      {std::string(kBase) + " -release 1" + kRelease + " -url", true, true},
      {std::string(kBase) + " -check 1", true, true},             // check waives execute
      {std::string(kBase) + " -check 0", true, false},
      {std::string(kBase) + " -check", true, false},
      {"updater.exe -language -edition ed -endowment en -game g -execute x", true, false},
      {"updater.exe -edition ed -endowment en -game g -execute x", true, false},
      {"updater.exe -language de -edition ed -endowment en -execute x", true, false},
      {"updater.exe -hash some/file.bin", true, true},           // nothing else is needed
      {"", true, false},
      {"-language de -edition ed -endowment en -game g -execute x", true, false},  // no file name
  };
  // Each case sets windowMode before the read, because with the window off a release no longer
  // needs its inputs (compare the two "-release 1" cases).
  for (const Case& c : cases) {
    Reset();
    windowMode = c.window;
    runCommandLine = std::make_unique<CommandLine>(c.text.c_str());
    EXPECT_EQ(ReadRunOptions(), c.result) << c.text;
  }
  Reset();
  // After Reset runCommandLine is null; the read must give false for that.
  EXPECT_FALSE(ReadRunOptions());  // no run command line at all
}

TEST_F(RunOptionsTest, ValuesAndDefaults) {
  // gamelogfile, bugreport and config are not given here, so the checks below show the values the
  // read fills in on its own; "-nohash 0" leaves nohash false.
  ASSERT_TRUE(Read(std::string(kBase) + " -execute \"My Game.exe\" -test 1 -local v.txt "
                   "-nohash 0 -updater up.exe -server example.test:8080 -res 1"));
  const RunOptions& o = runOptions;
  EXPECT_EQ(*o.ownPath, String("C:\\Game Dir\\updater.exe"));
  EXPECT_EQ(*o.language, String("de"));
  EXPECT_EQ(*o.edition, String("ed"));
  EXPECT_EQ(*o.endowment, String("en"));
  EXPECT_EQ(*o.game, String("g"));
  EXPECT_EQ(*o.execute, String("My Game.exe"));
  EXPECT_EQ(*o.gamelogfile, String("game.log"));
  EXPECT_EQ(*o.bugreport, String(settings::kErrorHandlerPage));
  EXPECT_EQ(*o.config, String("config.bin"));
  EXPECT_TRUE(o.test);
  EXPECT_TRUE(o.localGiven);
  EXPECT_EQ(*o.local, String("v.txt"));
  EXPECT_FALSE(o.nohash);
  EXPECT_EQ(*o.updater, String("up.exe"));
  EXPECT_EQ(*o.server, String("example.test:8080"));
  EXPECT_FALSE(o.release);
  EXPECT_FALSE(o.install.has_value());
  EXPECT_FALSE(o.hash.has_value());
  EXPECT_TRUE(windowMode);
}

TEST_F(RunOptionsTest, HashShortCircuitsAndCheckHidesTheWindow) {
  ASSERT_TRUE(Read("updater.exe -hash data/a.bin -language de"));
  EXPECT_EQ(*runOptions.hash, String("data/a.bin"));
  EXPECT_FALSE(runOptions.language.has_value());  // nothing after "hash" is read

  // Release and execute are given, but check mode must neither read them nor need them.
  ASSERT_TRUE(Read(std::string(kBase) + " -check 1 -release 1 -execute x"));
  EXPECT_FALSE(windowMode);
  EXPECT_FALSE(runOptions.release);  // check mode does not read release or execute
  EXPECT_FALSE(runOptions.execute.has_value());
}

TEST_F(RunOptionsTest, ReleaseInputsGetATrailingSeparator) {
  ASSERT_TRUE(Read(std::string(kBase) + " -release 1" + kRelease));
  EXPECT_TRUE(runOptions.release);
  EXPECT_EQ(*runOptions.source, String("src\\"));
  EXPECT_EQ(*runOptions.target, String("dst/"));
  EXPECT_EQ(*runOptions.url, String("u"));

  // Without the window the inputs are not read, and so not completed.
  windowMode = false;
  // Cleared by hand rather than through Read, because Read's Reset would set windowMode back to
  // true.
  runOptions = RunOptions();
  runCommandLine = std::make_unique<CommandLine>((std::string(kBase) + " -release 1 -source s").c_str());
  ASSERT_TRUE(ReadRunOptions());
  EXPECT_FALSE(runOptions.source.has_value());
}

TEST_F(RunOptionsTest, FirstOccurrenceWins) {
  // kBase already gives "-language de", so the later "fr" must be ignored, just as the second
  // "-execute".
  ASSERT_TRUE(Read(std::string(kBase) + " -execute one -execute two -language fr"));
  EXPECT_EQ(*runOptions.execute, String("one"));
  EXPECT_EQ(*runOptions.language, String("de"));
}

TEST(EnsureTrailingSlashTest, AddsABackslashOnlyWhenNeeded) {
  // An empty text becomes a lone backslash; a path holding a blank gets no quoting, only the
  // separator.
  const char* cases[][2] = {{"a", "a\\"}, {"a\\", "a\\"}, {"a/", "a/"}, {"", "\\"},
                            {"C:\\x y", "C:\\x y\\"}};
  for (auto& c : cases) {
    String text(c[0]);
    EnsureTrailingSlash(&text);
    EXPECT_EQ(text, String(c[1])) << c[0];
  }
}

TEST(AppendArgumentsTest, RebuildsTheArgumentsAfterTheProgram) {
  // The cases show that runs of blanks and tabs between arguments become one blank each, that a
  // quoted argument with a blank keeps its quotes, and that units such as U+00FC and U+00DF fit in
  // 8 bits and keep their values.
  struct Case {
    std::u16string line;
    const char* out;
  } cases[] = {
      {u"updater.exe", ""},
      {u"", ""},
      {u"\"C:\\Program Files\\updater.exe\" -check 1", " -check 1"},
      {u"updater.exe  -wdir \"C:\\my games\"\t-x y", " -wdir \"C:\\my games\" -x y"},
      {u"updater.exe -name Gr\u00FC\u00DF", " -name Gr\xFC\xDF"},  // low 8 bits of each unit
  };
  for (const Case& c : cases) {
    // Starting from "prefix" shows that the function appends instead of replacing.
    String out("prefix");
    AppendArgumentsFrom(c.line, &out);
    EXPECT_EQ(out, String("prefix") + String(c.out));
  }
}

// Forwarding hands the next process exactly the arguments this one got: the forwarded text split
// again by the tokenizer gives them back, empty ones and ones with blanks or tabs included. The
// renewal forwards the same way after its "-delete" pair.
TEST(AppendArgumentsTest, ForwardedArgumentsSplitBackUnchanged) {
  struct Case {
    std::u16string line;  // as this process got it
    std::vector<std::string> arguments;
    const char* forwarded;
  } cases[] = {
      {u"updater.exe -a \"\" -b x", {"-a", "", "-b", "x"}, " -a \"\" -b x"},
      {u"updater.exe \"\" \"\"", {"", ""}, " \"\" \"\""},
      {u"updater.exe -name \"a\tb\"", {"-name", "a\tb"}, " -name \"a\tb\""},
      {u"updater.exe -wdir \"C:\\My Games\"\t-x y",
       {"-wdir", "C:\\My Games", "-x", "y"},
       " -wdir \"C:\\My Games\" -x y"},
      {u"\"C:\\a b\\updater.exe\" \"trail \" \"trail\t\"",
       {"trail ", "trail\t"},
       " \"trail \" \"trail\t\""},
      {u"updater.exe", {}, ""},
  };
  // Splits on blanks and tabs as the option parser does. The expectations below require a
  // double-quoted run, even an empty one, to come back as one token. It works on a copy because
  // NextToken takes a writable buffer. Empty text yields no tokens without calling NextToken.
  auto split = [](const std::string& text) {
    std::vector<std::string> out;
    std::string work = text;
    char* cursor = nullptr;
    for (char* t = work.empty() ? nullptr : NextToken(&work[0], " \t", &cursor); t != nullptr;
         t = NextToken(nullptr, " \t", &cursor)) {
      out.emplace_back(t);
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
    String forwarded;
    AppendArgumentsFrom(c.line, &forwarded);
    EXPECT_EQ(std::string(forwarded.view()), c.forwarded);
    EXPECT_EQ(split(std::string(forwarded.view())), c.arguments);

    // The renewal must put "-delete" and the new file name first. The name holds a blank, so
    // getting it back as one token shows that it was quoted.
    std::vector<std::string> renewed = {"-delete", "new updater.exe"};
    renewed.insert(renewed.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(split(std::string(RenewalArguments("new updater.exe", c.line).view())), renewed);
  }
}

TEST(AppendArgumentsTest, OwnArgumentsFollowOneBlankEach) {
  String out;
  AppendArguments(&out);
  // The test program runs with or without arguments; either way there is no trailing blank and
  // every argument starts with one.
  if (out.length() > 0) {
    // Every forwarded argument begins with its one blank.
    EXPECT_EQ(out.text()[0], ' ');
    // A trailing blank would mean an empty argument had been forwarded unquoted.
    EXPECT_NE(out.text()[out.length() - 1], ' ');
  }
}

TEST(ParseServerAddressTest, HostAndOptionalPort) {
  struct Case {
    const char* value;
    bool ok;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"updates.example.test", true, "updates.example.test", 80},
      {"127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"h:65535", true, "h", 65535},
      {"h:0", false, "", 0},
      {"h:65536", false, "", 0},
      {"h:", false, "", 0},
      {"h:8x", false, "", 0},
      {":80", false, "", 0},
      {"", false, "", 0},
      {"h/path", false, "", 0},
  };
  // The cases reject a port of 0 or above 65535, an empty port, a non-numeric port, an empty host,
  // and a value holding '/'. A bare host takes the default 80.
  for (const Case& c : cases) {
    String host;
    uint16_t port = 0;
    EXPECT_EQ(ParseServerAddress(c.value, 80, &host, &port), c.ok) << c.value;
    // The outputs are compared only on success; on failure the test requires nothing of them.
    if (c.ok) {
      EXPECT_EQ(host, String(c.host));
      EXPECT_EQ(port, c.port);
    }
  }
}

}  // namespace
