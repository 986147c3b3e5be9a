#include "update/updater.h"

// Placeholder until the engine lands: every run fails at its first step.
struct Updater::State {
  int32_t status = STATUS_START;
};

Updater::Updater(const UpdaterSettings&) : state_(new State) {}
Updater::~Updater() { delete state_; }
bool Updater::step() {
  state_->status = STATUS_FAILED;
  return true;
}
int32_t Updater::getStatus() { return state_->status; }
bool Updater::hasNoPackets() { return true; }
String Updater::getFileName() { return String(""); }
String Updater::getVersionHash() { return String(""); }
std::u16string Updater::getMessage() { return u"the update engine is not part of this build"; }
int32_t Updater::getTotalBytes() { return 1; }
int32_t Updater::getDoneBytes() { return 0; }
uint32_t Updater::getElapsedTime() { return 0; }
int32_t Updater::getPacketsDone() const { return 0; }
int32_t Updater::getPacketCount() const { return 0; }
int32_t Updater::getUpdateNumber() const { return 0; }
