#ifndef UPDATER_CONSOLE_STATISTICS_H_
#define UPDATER_CONSOLE_STATISTICS_H_

// The statistics tree the console commands read: named nodes with ordered children and ordered
// counters. Main thread only.

#include <cstdint>

#include "core/string.h"
#include "core/tarray.h"

// One counter. `valid` is the byte a reset clears: the next record then starts the count afresh.
struct StatisticsValue {
  String name;
  int64_t count = 0;
  uint8_t valid = 0;
};

class StatisticsNode {
 public:
  explicit StatisticsNode(const String& id);
  // Deletes the children.
  virtual ~StatisticsNode();
  StatisticsNode(const StatisticsNode&) = delete;
  StatisticsNode& operator=(const StatisticsNode&) = delete;

  // "id", then " name=count" for each counter (" name=-" for one without a value since the last
  // reset).
  virtual String GetText() const;
  // A frozen node and everything below it ignore Record until unfrozen.
  virtual void Freeze(bool frozen);

  const String& id() const { return id_; }
  // Takes ownership of `child` and returns it.
  StatisticsNode* AddChild(StatisticsNode* child);
  // The first child with this id, or null.
  StatisticsNode* FindChild(const String& id) const;
  const TArray<StatisticsNode*>& children() const { return children_; }
  // Adds a counter and returns its position.
  int32_t AddValue(const String& name);
  const TArray<StatisticsValue>& values() const { return values_; }
  // Adds `amount` to a counter (clamped position) unless the node is frozen.
  void Record(int32_t value, int64_t amount);
  bool frozen() const { return frozen_; }
  // Resets the children in order, depth first, then clears `valid` of the own counters.
  void Reset();

 private:
  String id_;
  TArray<StatisticsNode*> children_;
  TArray<StatisticsValue> values_;
  bool frozen_ = false;
};

// The top of the tree; null while the program has no statistics (the commands answer that
// without failing). Not owned here: whoever sets it deletes it.
extern StatisticsNode* statisticsRoot;

#endif  // UPDATER_CONSOLE_STATISTICS_H_
