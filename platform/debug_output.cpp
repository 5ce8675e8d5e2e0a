/*
 * Holds one process-wide sink with its context under a mutex that stays locked while the sink
 * runs, so replacing it waits for a message in progress and a sink must not call either function
 * itself.
 */
#include "platform/debug_output.h"

#include <mutex>

namespace axo {
namespace {

struct SinkSlot {
  std::mutex lock;
  DebugSink sink = nullptr;
  void* context = nullptr;
};

SinkSlot& Slot() {
  static SinkSlot slot;
  return slot;
}

}  // namespace

void SetDebugSink(DebugSink sink, void* context) {
  SinkSlot& s = Slot();
  std::lock_guard<std::mutex> g(s.lock);
  s.sink = sink;
  s.context = context;
}

void DebugOutput(const char* message) {
  if (message == nullptr) return;
  SinkSlot& s = Slot();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.sink != nullptr) s.sink(message, s.context);
}

}  // namespace axo
