// The engine library's constant description of its parameters: one row per
// parameter number, in three groups (the instance's input and output
// settings, the engine settings, the common commands and read-outs), plus
// the channel-count layout table. ZphSetParam uses the rate list and the
// channel-count rule; the rest is information for tools and hosts.
#pragma once

#include <cstdint>

#include "headphone/engine/zph_value_check.h"

struct ZphParamDescriptor {
  int32_t word;                     // always 1
  uint32_t id;                      // QEL_PARAM_ number
  const FdnValueDescriptor* rule;   // value rule (its default included)
  const char* identifier;
  const char* shortLabel;
  const char* label;
  const char* description;
  const char* unit;                 // "" when the value has none
  const char* option;               // command-line option, "" when none
  float scale;                      // display scale, 0 when none
  uint32_t flags;
  const char* const* optionLabels;  // one per list entry, or null
};

// A group of rows with its heading (all three texts null for a group
// without a heading).
struct ZphParamGroup {
  const char* shortName;
  const char* name;
  const char* longName;
  const ZphParamDescriptor* rows;
  int32_t rowCount;
};

inline constexpr int32_t ZPH_PARAM_GROUP_COUNT = 3;
inline constexpr int32_t ZPH_SAMPLE_RATE_COUNT = 9;

// The three groups, in order.
const ZphParamGroup* ZphParamGroups();

// The row of a parameter number, or null for a number without a row.
const ZphParamDescriptor* ZphFindParamDescriptor(uint32_t id);

// Value rules used by the parameter interface.
const FdnValueDescriptor* ZphInputRateRule();
const FdnValueDescriptor* ZphOutputRateRule();
const FdnValueDescriptor* ZphInputChannelsRule();

// Channel count -> mask of the count's layout: 2 0x6 "2.0", 5 0x1F "5.0",
// 6 0x3F "5.1", 8 0x7A7 "7.1", 12 0x180A7A7 "11.1", 14 0x186A7A7 "13.1";
// 0 for any other count (channels are then taken in order).
int64_t ZphChannelCountMask(int32_t channels);
