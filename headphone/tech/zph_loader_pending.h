// Stand-in declarations of the room-model loader entry points this folder
// calls, used until the loader's own header is merged.
#pragma once

#include <cstdint>

#include "headphone/engine/zph_api.h"

inline constexpr uint32_t QEL_PARAM_ZPH_APP_QELCS_FILE_STR = 0x100160E1;
inline constexpr uint32_t QEL_PARAM_ZPH_APP_ROOM_ID_I32 = 0x100160E2;
inline constexpr uint32_t QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32 = 0x100160E4;

int32_t ZphAppSetParam(ZphHostContext* context, uint32_t number, const void* value);
int32_t ZphAppGetParam(ZphHostContext* context, uint32_t number, void* value);

// The loader's current engine sizing values.
struct ZphAppSizing {
  int32_t channelPairs;
  int32_t brirLength;
  int32_t hpeqLength;
};
ZphAppSizing ZphAppCurrentSizing();
