// What the two filter designers share: the client pointer, the reset that
// republishes every declared default, the attribute/notification plumbing
// and the four export formats.
#pragma once

#include <cstdint>

#include "framework/axotech_interfaces.h"
#include "framework/axotech_types.h"

// Export formats of a designer's GetCoefficients. The format code is
// compared whole: any other 64-bit value is kNone.
enum class AXODesignerFormat { kNone, kFloat32, kFixed32, kFixed24, kFixed16 };
AXODesignerFormat axo_designer_format(AXOTechSampleFormat format);

class AXOTechUtilityDesignerBase : public IAXOTechUtilityDesigner {
 public:
  // Stores the client (not owned); null detaches it.
  void SetClient(IAXOTechUtilityDesignerClient* client) override { client_ = client; }
  // For every local index: reads attribute 7 (default) through GetAttribute
  // and, when that succeeds, applies it through SetControl. Each step runs
  // the client's OnAttribute and OnControlChanged.
  void ResetToDefaults() override;

  IAXOTechUtilityDesignerClient* client() const { return client_; }

 protected:
  // Lets the client rewrite an attribute value about to be returned; 0.
  int32_t PublishAttribute(int32_t localIndex, int32_t attribute, AXOTechValue* value);
  // Tells the client a control changed; 0.
  int32_t NotifyChanged();

  // Size handshake of GetCoefficients for an export of `needed` bytes. With
  // a null buffer writes `needed` to *size and returns 0; a capacity below
  // `needed` gives -1000; a null size -999. kProceed means the buffer may
  // take `needed` bytes. *size is written only for the query.
  static constexpr int32_t kProceed = 1;
  static int32_t SizeHandshake(const void* out, uint32_t* size, uint64_t needed);

 private:
  IAXOTechUtilityDesignerClient* client_ = nullptr;
};
