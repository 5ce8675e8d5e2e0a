/*
 * Gives each library a getter for its four-part version and builds null-terminated tables pairing
 * library names with those getters. Two macros keep name and function in step: one generates the
 * getter, the other turns the same token into both the table's text and the function pointer. A
 * reader walks a table until the null name and calls each getter with 0 to 3.
 */
#include "framework/axo_versions.h"

// Brace initialisation makes a part above 255 a compile error instead of a silent wrap. For
// axo_tx3d, index 2 gives 7, while -1 and 4 give 0, the same as a real zero part.
#define AXO_DEFINE_VERSION_GETTER(lib, a, b, c, d)              \
  uint8_t lib##_get_version(int32_t i) {                         \
    static constexpr uint8_t kVersion[4] = {a, b, c, d};          \
    return (i >= 0 && i < 4) ? kVersion[i] : static_cast<uint8_t>(0); \
  }

AXO_DEFINE_VERSION_GETTER(axo_common, 4, 2, 0, 0)
AXO_DEFINE_VERSION_GETTER(axo_levorahd, 2, 1, 0, 0)
AXO_DEFINE_VERSION_GETTER(axo_parlex, 2, 0, 0, 0)
AXO_DEFINE_VERSION_GETTER(axo_rq3d, 2, 4, 1, 0)
AXO_DEFINE_VERSION_GETTER(axo_rqhp, 4, 3, 0, 0)
AXO_DEFINE_VERSION_GETTER(axo_rqdecoder, 3, 0, 0, 0)
AXO_DEFINE_VERSION_GETTER(axo_vel360, 3, 0, 1, 0)
AXO_DEFINE_VERSION_GETTER(axo_geq, 5, 0, 1, 0)
AXO_DEFINE_VERSION_GETTER(axo_grhd, 1, 4, 0, 0)
AXO_DEFINE_VERSION_GETTER(axo_aeq, 2, 1, 0, 0)
AXO_DEFINE_VERSION_GETTER(axo_mvol, 1, 0, 0, 0)
AXO_DEFINE_VERSION_GETTER(axo_hardlimiter, 4, 0, 0, 0)
AXO_DEFINE_VERSION_GETTER(axo_basstreble, 1, 0, 0, 0)
AXO_DEFINE_VERSION_GETTER(axo_tx3d, 1, 4, 7, 0)
#undef AXO_DEFINE_VERSION_GETTER

#define AXO_ENTRY(lib) {#lib, lib##_get_version}
#define AXO_END {nullptr, nullptr}

const AXOLibVersionEntry axo_tx3d_lib_versions[] = {
    AXO_ENTRY(axo_common), AXO_ENTRY(axo_levorahd),    AXO_ENTRY(axo_parlex), AXO_ENTRY(axo_rq3d),
    AXO_ENTRY(axo_rqhp),   AXO_ENTRY(axo_geq),         AXO_ENTRY(axo_grhd),   AXO_ENTRY(axo_aeq),
    AXO_ENTRY(axo_mvol),   AXO_ENTRY(axo_hardlimiter), AXO_ENTRY(axo_basstreble), AXO_ENTRY(axo_tx3d),
    AXO_END};
// The extern declarations in the header give these const arrays external linkage; without them
// each would be private to this source file.
const AXOLibVersionEntry axo_grhd_lib_versions[] = {AXO_ENTRY(axo_common), AXO_ENTRY(axo_grhd), AXO_END};
const AXOLibVersionEntry axo_levorahd_lib_versions[] = {AXO_ENTRY(axo_common), AXO_ENTRY(axo_levorahd), AXO_END};
// Lists rqdecoder and vel360, which the tx3d table leaves out although it names rqhp.
const AXOLibVersionEntry axo_rqhp_lib_versions[] = {AXO_ENTRY(axo_common), AXO_ENTRY(axo_rqdecoder),
                                                    AXO_ENTRY(axo_vel360), AXO_ENTRY(axo_grhd),
                                                    AXO_ENTRY(axo_rqhp),   AXO_END};
const AXOLibVersionEntry axo_geq_lib_versions[] = {AXO_ENTRY(axo_common), AXO_ENTRY(axo_geq), AXO_END};
const AXOLibVersionEntry axo_hardlimiter_lib_versions[] = {AXO_ENTRY(axo_common), AXO_ENTRY(axo_hardlimiter),
                                                           AXO_END};
#undef AXO_ENTRY
#undef AXO_END
