// The technology factory behind the library's three exports: an ordered
// list of (identifier, creator) rows, tried in order with exact matching.
#pragma once

#include <cstddef>

#include "axotech/axodsp.h"

namespace axo {

// Creates the technology into *out and returns true, or returns false and
// leaves *out null. May throw; the factory catches.
using TechCreateFn = bool (*)(const char* identifier, IAXODSP** out);

struct TechCreator {
  const char* identifier;
  TechCreateFn create;
};

// Calls cb with each row's identifier in order; a null cb makes no call.
void TechEnumerate(const TechCreator* rows, size_t count, AXOTechEnumCallback cb, void* context);

// Sets *out to null, then runs the creator of the first row whose
// identifier equals `identifier` exactly. Null arguments, no match, a
// refusing creator or any exception give false with *out null.
bool TechCreate(const TechCreator* rows, size_t count, const char* identifier, IAXODSP** out);

// Destroys an object made by a creator; null is ignored.
void TechDestroy(IAXODSP* object);

// A creator for a technology this build does not provide: always refuses.
bool TechRefuse(const char* identifier, IAXODSP** out);

}  // namespace axo
