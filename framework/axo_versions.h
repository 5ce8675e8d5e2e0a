// Versions of the speaker DSP libraries, read one part at a time:
// i = 0 major, 1 minor, 2 revision, 3 release; any other index gives 0.
#pragma once

#include <cstdint>

#define AXO_DECLARE_VERSION_GETTER(lib) uint8_t lib##_get_version(int32_t i);
AXO_DECLARE_VERSION_GETTER(axo_common)
AXO_DECLARE_VERSION_GETTER(axo_levorahd)
AXO_DECLARE_VERSION_GETTER(axo_parlex)
AXO_DECLARE_VERSION_GETTER(axo_rq3d)
AXO_DECLARE_VERSION_GETTER(axo_rqhp)
AXO_DECLARE_VERSION_GETTER(axo_rqdecoder)
AXO_DECLARE_VERSION_GETTER(axo_vel360)
AXO_DECLARE_VERSION_GETTER(axo_geq)
AXO_DECLARE_VERSION_GETTER(axo_grhd)
AXO_DECLARE_VERSION_GETTER(axo_aeq)
AXO_DECLARE_VERSION_GETTER(axo_mvol)
AXO_DECLARE_VERSION_GETTER(axo_hardlimiter)
AXO_DECLARE_VERSION_GETTER(axo_basstreble)
AXO_DECLARE_VERSION_GETTER(axo_tx3d)
#undef AXO_DECLARE_VERSION_GETTER

using AXOVersionGetter = uint8_t (*)(int32_t);

// One library of a packaged set; a list ends with a null name.
struct AXOLibVersionEntry {
  const char* name;
  AXOVersionGetter getter;
};

extern const AXOLibVersionEntry axo_tx3d_lib_versions[];
extern const AXOLibVersionEntry axo_grhd_lib_versions[];
extern const AXOLibVersionEntry axo_levorahd_lib_versions[];
extern const AXOLibVersionEntry axo_rqhp_lib_versions[];
extern const AXOLibVersionEntry axo_geq_lib_versions[];
extern const AXOLibVersionEntry axo_hardlimiter_lib_versions[];
