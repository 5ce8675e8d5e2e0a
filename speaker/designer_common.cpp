/*
 * Maps sample formats to export formats and gives the designers their shared behaviour: a reset
 * that goes through the subclass's own attribute and control methods, calls to an optional client,
 * and the size negotiation that precedes a coefficient export.
 */
#include "speaker/designer_common.h"

AXODesignerFormat axo_designer_format(AXOTechSampleFormat format) {
  switch (format) {
    case AXO_FORMAT_FLOAT32:
      return AXODesignerFormat::kFloat32;
    case AXO_FORMAT_INT32:
      return AXODesignerFormat::kFixed32;
    case AXO_FORMAT_INT24:
      return AXODesignerFormat::kFixed24;
    case AXO_FORMAT_INT16:
      return AXODesignerFormat::kFixed16;
    default:
      return AXODesignerFormat::kNone;
  }
}

void AXOTechUtilityDesignerBase::ResetToDefaults() {
  const int32_t count = GetParameterCount();
  for (int32_t i = 0; i < count; ++i) {
    AXOTechValue def;
    // A default that cannot be read is skipped and the result of SetControl is dropped, so the
    // remaining parameters are still reset.
    if (GetAttribute(i, AXO_ATTR_DEFAULT, &def) == AXO_TECH_OK) (void)SetControl(i, &def);
  }
}

int32_t AXOTechUtilityDesignerBase::PublishAttribute(int32_t localIndex, int32_t attribute, AXOTechValue* value) {
  if (client_ != nullptr) client_->OnAttribute(this, localIndex, attribute, value);
  return AXO_TECH_OK;
}

int32_t AXOTechUtilityDesignerBase::NotifyChanged() {
  if (client_ != nullptr) client_->OnControlChanged(this);
  return AXO_TECH_OK;
}

int32_t AXOTechUtilityDesignerBase::SizeHandshake(const void* out, uint32_t* size, uint64_t needed) {
  if (size == nullptr) return AXO_TECH_REFUSED;
  // A need beyond 32 bits cannot be stated, let alone met.
  if (needed > UINT32_MAX) return AXO_TECH_OUT_OF_RANGE;
  if (out == nullptr) {
    *size = static_cast<uint32_t>(needed);
    return AXO_TECH_OK;
  }
  // The buffer must hold the whole export: 100 bytes offered for 104 are refused and *size stays
  // 100.
  if (*size < needed) return AXO_TECH_OUT_OF_RANGE;
  return kProceed;
}
