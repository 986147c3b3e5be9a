#ifndef UPDATER_CONSOLE_STATISTICS_COMMANDS_H_
#define UPDATER_CONSOLE_STATISTICS_COMMANDS_H_

// The four console commands over the statistics tree (statisticsRoot). Each registers itself when
// constructed and always succeeds; a missing root reads as an empty tree.

#include "console/console_command.h"

// "GetStat;[<parentN id>;...;<parent0 id>];<statistics id>": the text of the named node (the
// root without arguments), or "statistics not found".
class GetStatisticsCommand : public ConsoleCommand {
 public:
  GetStatisticsCommand();
  bool Run(const TArray<String>& arguments, TArray<String>* output) override;
};

// "ListStat;[<parentN id>;...;<parent0 id>]": the ids of the named node's children; nothing when
// the path does not exist.
class ListStatisticsCommand : public ConsoleCommand {
 public:
  ListStatisticsCommand();
  bool Run(const TArray<String>& arguments, TArray<String>* output) override;
};

// "ResetStat": resets the whole tree; arguments are ignored.
class ResetStatisticsCommand : public ConsoleCommand {
 public:
  ResetStatisticsCommand();
  bool Run(const TArray<String>& arguments, TArray<String>* output) override;
};

// "FreezeStat": freezes the tree, or unfreezes it when the first argument is exactly "0".
class FreezeStatisticsCommand : public ConsoleCommand {
 public:
  FreezeStatisticsCommand();
  bool Run(const TArray<String>& arguments, TArray<String>* output) override;
};

#endif  // UPDATER_CONSOLE_STATISTICS_COMMANDS_H_
