// The built library as the host tests load it: one handle per test
// program, opened on first use from the path the build passes in.
#pragma once

#include "axo_host_library.h"

namespace hosttest {

inline axohost::DspLibrary& Lib() {
  static axohost::DspLibrary lib(AXOTECH_LIBRARY_PATH);
  return lib;
}

}  // namespace hosttest
