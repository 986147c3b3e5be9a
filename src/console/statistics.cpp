/*
 * Implements the statistics tree: nodes own their children, counters are added by position and
 * recorded into, and Freeze and Reset walk the whole subtree below a node.
 */
#include "console/statistics.h"

#include <string>

StatisticsNode* statisticsRoot = nullptr;

StatisticsNode::StatisticsNode(const String& id) : id_(id), children_(4, 4), values_(4, 4) {}

StatisticsNode::~StatisticsNode() {
  for (int32_t i = 0; i < children_.count(); ++i) delete children_[i];
}

String StatisticsNode::GetText() const {
  String text = id_;
  for (int32_t i = 0; i < values_.count(); ++i) {
    const StatisticsValue& value = values_[i];
    text += " ";
    text += value.name;
    text += "=";
    // A counter whose valid byte is cleared shows "-" even though its old count is kept.
    text += value.valid != 0 ? std::to_string(value.count).c_str() : "-";
  }
  return text;
}

void StatisticsNode::Freeze(bool frozen) {
  frozen_ = frozen;
  // Only the children present now are changed; a child added later starts unfrozen.
  for (int32_t i = 0; i < children_.count(); ++i) children_[i]->Freeze(frozen);
}

StatisticsNode* StatisticsNode::AddChild(StatisticsNode* child) {
  children_.Append(child);
  return child;
}

StatisticsNode* StatisticsNode::FindChild(const String& id) const {
  for (int32_t i = 0; i < children_.count(); ++i) {
    if (children_[i]->id() == id) return children_[i];
  }
  return nullptr;
}

int32_t StatisticsNode::AddValue(const String& name) {
  StatisticsValue value;
  value.name = name;
  values_.Append(value);
  return values_.count() - 1;
}

void StatisticsNode::Record(int32_t value, int64_t amount) {
  if (frozen_ || values_.count() == 0) return;
  StatisticsValue& target = values_[value];
  // After Reset the first record replaces the old count: a count of 7, a reset, then Record with 5
  // gives 5, not 12.
  target.count = target.valid != 0 ? target.count + amount : amount;
  target.valid = 1;
}

void StatisticsNode::Reset() {
  for (int32_t i = 0; i < children_.count(); ++i) children_[i]->Reset();
  for (int32_t i = 0; i < values_.count(); ++i) values_[i].valid = 0;
}
