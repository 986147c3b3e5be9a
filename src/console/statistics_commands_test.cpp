/*
 * Checks the statistics commands end to end through RunConsoleLine on a small tree that the
 * fixture hangs on statisticsRoot for each test. It also checks how constructing and destroying
 * commands registers them in consoleCommands. RunLine turns a command line into plain strings, so
 * that outputs compare as vectors, and can report the command's boolean result.
 */
#include "console/statistics_commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "console/statistics.h"

namespace {

std::vector<std::string> RunLine(const char* line, bool* result = nullptr) {
  // Capacity 4 with step 4, so an answer of several lines grows the array instead of overwriting
  // its last slot.
  TArray<String> output(4, 4);
  bool ok = RunConsoleLine(line, &output);
  if (result != nullptr) *result = ok;
  std::vector<std::string> lines;
  for (int32_t i = 0; i < output.count(); ++i) lines.emplace_back(output[i].text());
  return lines;
}

using Lines = std::vector<std::string>;

// The four commands over a small tree: root > net > {http, socket}, root > disk.
class StatisticsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = new StatisticsNode("root");
    StatisticsNode* net = root_->AddChild(new StatisticsNode("net"));
    http_ = net->AddChild(new StatisticsNode("http"));
    net->AddChild(new StatisticsNode("socket"));
    root_->AddChild(new StatisticsNode("disk"));
    // The values recorded here give the texts the tests expect: "http requests=3" and "root
    // starts=1".
    http_->AddValue("requests");
    http_->Record(0, 3);
    root_->AddValue("starts");
    root_->Record(0, 1);
    statisticsRoot = root_;
  }
  void TearDown() override {
    // The global is cleared before the tree is deleted, so the pointer never outlives the nodes.
    statisticsRoot = nullptr;
    delete root_;
  }

  // The commands are fixture members, so each test constructs, and so registers, these four, which
  // the count check below relies on.
  GetStatisticsCommand get_;
  ListStatisticsCommand list_;
  ResetStatisticsCommand reset_;
  FreezeStatisticsCommand freeze_;
  StatisticsNode* root_ = nullptr;
  StatisticsNode* http_ = nullptr;
};

TEST_F(StatisticsCommandsTest, RegisteredWithTheirNumbersInDistinctBuckets) {
  EXPECT_EQ(consoleCommands.count(), 4);
  std::set<int32_t> buckets;
  for (ConsoleCommand* c : std::vector<ConsoleCommand*>{&get_, &list_, &reset_, &freeze_}) {
    ASSERT_NE(consoleCommands.Find(c->name()), nullptr);
    EXPECT_EQ(*consoleCommands.Find(c->name()), c);
    // Four distinct buckets show that no two of these names landed in the same bucket of the
    // command table.
    buckets.insert(consoleCommands.BucketOf(c->name()));
  }
  EXPECT_EQ(buckets.size(), 4u);
  EXPECT_EQ(get_.number(), -1);
  EXPECT_EQ(list_.number(), -1);
  EXPECT_EQ(reset_.number(), 0);
  EXPECT_EQ(freeze_.number(), 1);
  EXPECT_EQ(get_.syntax(), String("GetStat;[<parentN id>;...;<parent0 id>];<statistics id>"));
  EXPECT_EQ(list_.syntax(), String("ListStat;[<parentN id>;...;<parent0 id>]"));
}

TEST_F(StatisticsCommandsTest, ListAndGetWalkThePath) {
  EXPECT_EQ(RunLine("ListStat"), (Lines{"net", "disk"}));
  EXPECT_EQ(RunLine("ListStat;net"), (Lines{"http", "socket"}));
  bool ok = false;
  // A missing path gives ListStat no lines, but the command still reports success.
  EXPECT_EQ(RunLine("ListStat;nope", &ok), Lines{});
  EXPECT_TRUE(ok);
  EXPECT_EQ(RunLine("GetStat"), Lines{"root starts=1"});
  EXPECT_EQ(RunLine("GetStat;net;http"), Lines{"http requests=3"});
  EXPECT_EQ(RunLine("GetStat;net;nope", &ok), Lines{"statistics not found"});
  EXPECT_TRUE(ok);
  // An unknown command name makes RunConsoleLine return false, unlike the missing paths above.
  EXPECT_FALSE(RunConsoleLine("Unknown;net", nullptr));
}

TEST_F(StatisticsCommandsTest, ResetAndFreezeTheWholeTree) {
  EXPECT_EQ(RunLine("ResetStat;net"), Lines{});  // the argument changes nothing
  // After a reset, a value reads as "-" rather than 0.
  EXPECT_EQ(RunLine("GetStat;net;http"), Lines{"http requests=-"});
  EXPECT_EQ(RunLine("GetStat"), Lines{"root starts=-"});

  struct Case {
    const char* line;
    bool frozen;
  };
  // Each row flips the state from the one before, and the final "00" shows that only the exact
  // text "0" unfreezes.
  const Case cases[] = {{"FreezeStat", true},
                        {"FreezeStat;0", false},
                        {"FreezeStat;1", true},
                        {"FreezeStat;0", false},
                        {"FreezeStat;00", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(RunLine(c.line), Lines{});
    EXPECT_EQ(root_->frozen(), c.frozen);
    // http_ is checked alongside root_ because the freeze has to reach nodes below the root as
    // well.
    EXPECT_EQ(http_->frozen(), c.frozen);
  }
  http_->Record(0, 5);  // frozen: ignored
  EXPECT_EQ(RunLine("GetStat;net;http"), Lines{"http requests=-"});
}

TEST_F(StatisticsCommandsTest, EmptyRootAnswersWithoutFailing) {
  // Only the global is cleared here; TearDown still deletes root_ through the fixture's own
  // pointer.
  statisticsRoot = nullptr;
  bool ok = false;
  EXPECT_EQ(RunLine("GetStat", &ok), Lines{"statistics not found"});
  EXPECT_TRUE(ok);
  EXPECT_EQ(RunLine("ListStat", &ok), Lines{});
  EXPECT_TRUE(ok);
  EXPECT_EQ(RunLine("ResetStat", &ok), Lines{});
  EXPECT_TRUE(ok);
  EXPECT_EQ(RunLine("FreezeStat;0", &ok), Lines{});
  EXPECT_TRUE(ok);
}

TEST(ConsoleCommandTest, DuplicateNameIsRefusedAndRemovalGoesByName) {
  {
    // This test uses no fixture, so the table holds only the commands it constructs itself.
    GetStatisticsCommand first;
    {
      GetStatisticsCommand second;  // refused: the first stays registered
      ASSERT_NE(consoleCommands.Find("GetStat"), nullptr);
      EXPECT_EQ(*consoleCommands.Find("GetStat"), &first);
      EXPECT_EQ(consoleCommands.count(), 1);
    }
    // Destroying the refused one removed the entry by name, the first's included.
    EXPECT_EQ(consoleCommands.Find("GetStat"), nullptr);
    EXPECT_EQ(consoleCommands.count(), 0);
  }
  EXPECT_EQ(consoleCommands.count(), 0);
}

}  // namespace
