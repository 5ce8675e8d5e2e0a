#include "framework/tech_factory.h"

#include <cstring>

#include "framework/axotech_util_base.h"

namespace axo {

void TechEnumerate(const TechCreator* rows, size_t count, AXOTechEnumCallback cb, void* context) {
  if (cb == nullptr || rows == nullptr) return;
  for (size_t i = 0; i < count; ++i) cb(rows[i].identifier, context);
}

bool TechCreate(const TechCreator* rows, size_t count, const char* identifier, IAXODSP** out) {
  if (out == nullptr) return false;
  *out = nullptr;
  if (identifier == nullptr || rows == nullptr) return false;
  for (size_t i = 0; i < count; ++i) {
    if (std::strcmp(rows[i].identifier, identifier) != 0) continue;
    if (rows[i].create == nullptr) return false;
    IAXODSP* made = nullptr;
    bool ok = false;
    try {
      ok = rows[i].create(identifier, &made);
    } catch (...) {
      ok = false;
    }
    if (!ok) {
      // A creator that reports failure but made something must not leak it.
      if (made != nullptr) TechDestroy(made);
      return false;
    }
    *out = made;
    return made != nullptr;
  }
  return false;
}

void TechDestroy(IAXODSP* object) {
  if (object == nullptr) return;
  // Every IAXODSP the library hands out is an AXOTech_UtilBase.
  try {
    delete static_cast<AXOTech_UtilBase*>(object);
  } catch (...) {
  }
}

bool TechRefuse(const char*, IAXODSP** out) {
  if (out != nullptr) *out = nullptr;
  return false;
}

}  // namespace axo
