// The technology layer's internal abstract interfaces: the utility a host
// object drives, a filter designer a utility adds, and the callback through
// which a designer reports back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/axotech_types.h"

class IAXOTechUtilityDesigner;

class IAXOTechUtility {
 public:
  virtual ~IAXOTechUtility() = default;
  virtual bool GetProcessInfo(int32_t key, AXOTechValue* out) = 0;
  virtual bool GetSupportedSampleRate(int32_t i, int32_t* out) = 0;
  virtual bool GetSupportedSampleFormat(int32_t i, AXOTechSampleFormat* out) = 0;
  virtual void NegotiateBlockSize(int32_t* frames) = 0;
  virtual int32_t Init(int32_t sampleRate, bool* changed) = 0;
  virtual int32_t Process(const AXOTechBufferDesc* input, const AXOTechBufferDesc* output) = 0;
  virtual void ResetToDefaults() = 0;
  virtual int32_t GetParameterCount() = 0;
  virtual int32_t GetAttribute(int32_t index, int32_t attribute, AXOTechValue* out) = 0;
  virtual int32_t GetOption(int32_t index, int32_t n, AXOTechOption* out) = 0;
  virtual int32_t SetControl(int32_t index, const AXOTechValue* value, bool* changed) = 0;
  virtual int32_t GetControl(int32_t index, AXOTechValue* out) = 0;
  virtual int32_t GetControlState(int32_t index) = 0;
  virtual bool ReservedQuery() = 0;
  // Writes the group's name into buffer (capacity bytes, always
  // NUL-terminated when capacity > 0, cut to fit).
  virtual bool GetGroupName(int32_t group, char* buffer, size_t capacity) = 0;
};

class IAXOTechUtilityDesignerClient {
 public:
  virtual ~IAXOTechUtilityDesignerClient() = default;
  // May rewrite an attribute value before the designer returns it.
  virtual void OnAttribute(IAXOTechUtilityDesigner* designer, int32_t localIndex, int32_t attribute,
                           AXOTechValue* value) = 0;
  // Called after one of the designer's controls changed.
  virtual void OnControlChanged(IAXOTechUtilityDesigner* designer) = 0;
};

class IAXOTechUtilityDesigner {
 public:
  virtual ~IAXOTechUtilityDesigner() = default;
  virtual void SetClient(IAXOTechUtilityDesignerClient* client) = 0;
  // With a null buffer, writes the size needed (bytes) to *size.
  virtual int32_t GetCoefficients(AXOTechSampleFormat format, int32_t sampleRate, void* buffer,
                                  uint32_t* size) = 0;
  virtual int32_t GetParameterCount() = 0;
  virtual int32_t GetAttribute(int32_t localIndex, int32_t attribute, AXOTechValue* out) = 0;
  virtual int32_t GetOption(int32_t localIndex, int32_t n, AXOTechOption* out) = 0;
  virtual int32_t SetControl(int32_t localIndex, const AXOTechValue* value) = 0;
  virtual int32_t GetControl(int32_t localIndex, AXOTechValue* out) = 0;
  virtual void ResetToDefaults() = 0;
};
