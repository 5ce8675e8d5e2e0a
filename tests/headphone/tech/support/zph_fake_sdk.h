// A recording stand-in for the entry points the headphone technology is
// driven through: the glue's create/destroy/parameter calls, the engine's
// process call and the engine setter reached through the host context.
// One fake is active at a time (tests are single-threaded around it).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "headphone/tech/axo_zph_utility.h"

namespace zphfake {

struct Call {
  std::string fn;             // "glue-set", "install", "engine-set", "create", "destroy", "process"
  uint32_t number = 0;
  bool hasValue = false;
  int32_t value = 0;          // int32 payload, when given
  std::string text;           // the path of a text parameter
  ZphInstance* instance = nullptr;
};

struct ProcessCall {
  ZphInstance* instance = nullptr;
  void* inputs[12] = {};
  void* outputs[12] = {};
  int32_t inStride = 0, inFormat = -1, outStride = 0, outFormat = -1, frames = -1;
};

struct Fake {
  Fake();   // becomes the active fake
  ~Fake();

  AXOZPHSdkFunctions Table() const;
  std::vector<Call> Calls(const std::string& fn) const;

  std::vector<Call> calls;
  std::vector<ProcessCall> processCalls;
  // Result of the glue setter per number (default 0).
  std::map<uint32_t, int32_t> glueResult;
  // Result of the engine setter per number (default 0).
  std::map<uint32_t, int32_t> engineResult;
  // Record pointers handed to the glue setter for installation.
  std::vector<const void*> installed;
  // Bytes of the record a selection hands out (none when empty), and the
  // sample rate each selection was given.
  std::vector<uint8_t> selectRecord;
  std::vector<int32_t> selectRates;
  // Run inside a selection's read and inside an installation.
  std::function<void()> duringSelect, duringInstall;
  // What the glue getter answers for the engine's input rate.
  int32_t inputRate = 48000;
  int32_t createStatus = 0;
  bool createGivesInstance = true;
  int32_t destroyStatus = 0;
  int32_t processStatus = 0;
  // Written into every output channel pointer by process (2 outputs).
  float processMark = 0.5f;
  uint64_t instanceStorage = 0;
  ZphInstance* instance() { return reinterpret_cast<ZphInstance*>(&instanceStorage); }

  static Fake* active;
};

}  // namespace zphfake
