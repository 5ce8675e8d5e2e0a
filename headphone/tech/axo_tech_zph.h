// The headphone virtualiser "QEL ZPH": a technology object over one engine
// instance of the headphone engine library. Init configures the instance
// for the host's channel count and rate; Process hands the host's channel
// buffers to the engine, reordering 6- and 8-channel input into the
// engine's channel order. Every operation holds the utility's lock.
#pragma once

#include <cstdint>

#include "framework/axotech_util_base.h"
#include "headphone/tech/axo_zph_utility.h"

class AXOTech_Zph : public AXOTech_UtilBase {
 public:
  static constexpr const char* kIdentifier = "QEL ZPH";
  static constexpr int32_t kBlockSize = 512;
  // Most channel pointers the engine can be handed; the arrays given to
  // it are always this long, unused entries null.
  static constexpr int kMaxEnginePointers = 12;
  // Longest ring walked when looking for a channel.
  static constexpr int kMaxRingWalk = 64;

  // `entryPoints` replaces the library's entry points (tests); null uses
  // the library's. The object exists even when no engine could be made.
  explicit AXOTech_Zph(const AXOZPHSdkFunctions* entryPoints = nullptr);
  ~AXOTech_Zph() override;

  const char* GetName() override;
  int32_t GetBlockSize() override;
  bool Reserved14() override;
  bool Init(int32_t channels, int32_t sampleRate) override;
  bool Process(const AXODSPChannelBuffer* in, const AXODSPChannelBuffer* out, uint32_t frames) override;

  // 0, -10004 (no instance although the glue reported success), or the
  // glue's negative status; no instance is kept on failure.
  int32_t Create();
  // ZphDestroy's status, or -10006 when there is no instance.
  int32_t Destroy();

  ZphInstance* instance() const { return instance_; }
  AXOZPHUtility& utility() { return utility_; }

 private:
  ZphInstance* instance_ = nullptr;
  // Declared before the utility, whose constructor fills it; no member
  // initialiser, so nothing overwrites it afterwards.
  AXOZPHSdkFunctions sdk_;
  AXOZPHUtility utility_;
};

// Factory creator for "QEL ZPH".
bool AXOTechZphCreate(const char* identifier, IAXODSP** out);
