// The library's exports and its list of technologies. A new technology is
// added here, and only here: one row with its identifier and creator.
#define AXOTECH_BUILDING_LIBRARY 1
#include "axotech/axodsp.h"
#include "framework/tech_factory.h"
#include "speaker/tx3d_product.h"

namespace {

// Ordered: the speaker suite is tried first.
const axo::TechCreator kTechnologies[] = {
    {"AXO Tessaro", AXOTechTessaroCreate},
    {"QEL ZPH", axo::TechRefuse},
};
constexpr size_t kTechnologyCount = sizeof(kTechnologies) / sizeof(kTechnologies[0]);

}  // namespace

extern "C" {

AXO_EXPORT void AXOTechEnumProcesses(AXOTechEnumCallback cb, void* context) {
  try {
    axo::TechEnumerate(kTechnologies, kTechnologyCount, cb, context);
  } catch (...) {
  }
}

AXO_EXPORT bool AXOTechCreateProcess(const char* identifier, IAXODSP** out) {
  try {
    return axo::TechCreate(kTechnologies, kTechnologyCount, identifier, out);
  } catch (...) {
    if (out != nullptr) *out = nullptr;
    return false;
  }
}

AXO_EXPORT void AXOTechDestroyProcess(IAXODSP* object) {
  try {
    axo::TechDestroy(object);
  } catch (...) {
  }
}

}  // extern "C"
