/*
 * Runs the statistics console commands against the global tree at statisticsRoot. GetStat and
 * ListStat share one walk that reads their arguments as a path of child ids from the root, while
 * ResetStat and FreezeStat act on the root as a whole. Every Run returns true, so a missing root
 * or path shows only in the output, never as a failed command.
 */
#include "console/statistics_commands.h"

#include "console/statistics.h"

namespace {

// Follows the ids from the root down; null when a step finds no child (or there is no root).
StatisticsNode* WalkPath(const TArray<String>& path) {
  StatisticsNode* node = statisticsRoot;
  // The loop stops at the first failed step, so for "net;nope;x" the walk ends null after "nope"
  // and never looks up "x"; an empty path returns the root itself.
  for (int32_t i = 0; i < path.count() && node != nullptr; ++i) node = node->FindChild(path[i]);
  return node;
}

}  // namespace

GetStatisticsCommand::GetStatisticsCommand()
    : ConsoleCommand("GetStat", -1, "GetStat;[<parentN id>;...;<parent0 id>];<statistics id>") {}

bool GetStatisticsCommand::Run(const TArray<String>& arguments, TArray<String>* output) {
  StatisticsNode* node = WalkPath(arguments);
  output->Append(node != nullptr ? node->GetText() : String("statistics not found"));
  return true;
}

ListStatisticsCommand::ListStatisticsCommand()
    : ConsoleCommand("ListStat", -1, "ListStat;[<parentN id>;...;<parent0 id>]") {}

bool ListStatisticsCommand::Run(const TArray<String>& arguments, TArray<String>* output) {
  StatisticsNode* node = WalkPath(arguments);
  if (node == nullptr) return true;
  for (int32_t i = 0; i < node->children().count(); ++i) output->Append(node->children()[i]->id());
  return true;
}

ResetStatisticsCommand::ResetStatisticsCommand() : ConsoleCommand("ResetStat", 0, "ResetStat") {}

bool ResetStatisticsCommand::Run(const TArray<String>&, TArray<String>*) {
  if (statisticsRoot != nullptr) statisticsRoot->Reset();
  return true;
}

FreezeStatisticsCommand::FreezeStatisticsCommand()
    : ConsoleCommand("FreezeStat", 1, "FreezeStat") {}

bool FreezeStatisticsCommand::Run(const TArray<String>& arguments, TArray<String>*) {
  // Only the exact text "0" unfreezes: no argument, "1" and "00" all freeze.
  bool freeze = !(arguments.count() > 0 && arguments[0] == String("0"));
  if (statisticsRoot != nullptr) statisticsRoot->Freeze(freeze);
  return true;
}
