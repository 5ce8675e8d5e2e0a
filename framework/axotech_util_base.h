// The one implementation of the host interface: it turns host calls
// (parameters by identifier text, integer or text values, channel rings)
// into calls on the technology's utility (global indices, typed values,
// buffer descriptors). A technology derives from it, embeds its utility,
// attaches it in its constructor body and names itself.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "axotech/axodsp.h"
#include "framework/axotech_interfaces.h"

class AXOTech_UtilBase : public IAXODSP {
 public:
  AXOTech_UtilBase() = default;
  ~AXOTech_UtilBase() override;
  AXOTech_UtilBase(const AXOTech_UtilBase&) = delete;
  AXOTech_UtilBase& operator=(const AXOTech_UtilBase&) = delete;

  const char* GetName() override = 0;
  uint32_t GetVersion() override;
  uint32_t GetLibraryVersion() override;
  int32_t GetBlockSize() override;
  int32_t GetAuxInfo() override;
  int32_t GetParameterList(const AXODSPParamInfo** out) override;
  int32_t Reserved7() override;
  bool SetParameterInt(const char* identifier, int32_t value) override;
  bool SetParameterText(const char* identifier, const char* text) override;
  bool GetParameterInt(const char* identifier, int32_t* out) override;
  bool GetParameterText(const char* identifier, const char** out) override;
  bool Reserved12() override;
  int32_t Reserved13() override;
  bool Reserved14() override = 0;
  bool Init(int32_t channels, int32_t sampleRate) override;
  // Below two channels (before the first Init, say) the input ring is
  // copied to the output ring by channel id and the call reports true.
  // Otherwise channels 0 and 1 go to the utility, and the call reports
  // true exactly when the utility processed the block.
  bool Process(const AXODSPChannelBuffer* in, const AXODSPChannelBuffer* out, uint32_t frames) override;

  // Stores the utility and builds the host parameter list from it.
  virtual void AttachUtility(IAXOTechUtility* utility);

  // Longest ring walked before giving up on a malformed ring.
  static constexpr int kMaxRingNodes = 256;

  // First node of the ring with the given channel id among its first
  // maxNodes nodes, or null.
  static const AXODSPChannelBuffer* FindChannel(const AXODSPChannelBuffer* ring, int32_t id,
                                                int maxNodes = kMaxRingNodes);

 protected:
  IAXOTechUtility* utility() const { return utility_; }
  int32_t channelCount() const { return channels_; }
  // Index of the first host record with exactly this identifier, or -1.
  int32_t FindParameter(const char* identifier) const;
  // Copies each input channel to the output channel with the same id.
  static void PassThrough(const AXODSPChannelBuffer* in, const AXODSPChannelBuffer* out, uint32_t frames);

 private:
  uint32_t ParsedVersion(int32_t key);
  bool BuildList();

  IAXOTechUtility* utility_ = nullptr;
  int32_t channels_ = 0;
  std::vector<AXODSPParamInfo> list_;
  // Pooled texts keep their addresses for the object's lifetime; ptrs_ is
  // the contiguous array the records' option pointers address.
  std::vector<std::unique_ptr<char[]>> pool_;
  std::vector<const char*> ptrs_;
};
