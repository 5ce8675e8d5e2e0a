// Per-rate values of the RQ3D module that the speaker engine stores before
// axo_rq3d_init. Attack and release are per-window smoothing coefficients.
#include "dsp/rq3d.h"

constexpr AXORq3dRateTables axo_rq3d_tables[AXO_RATE_COUNT] = {
    {
        32000,
        64,
        0.987f,
        0.99945f,
        {1.0109656f, -1.8967704f, 0.9043341f, 1.8967704f, -0.9152997f},  // pre-filter 1
        {1.0063702f, -1.9820545f, 0.9772598f, 1.9820545f, -0.98363f},  // pre-filter 2
        {1.25f, -0.10713892f, 0.28162113f, -0.05071658f, -0.21188392f},  // post filter
    },
    {
        44100,
        88,
        0.990075f,
        0.9996028f,
        {1.0080479f, -1.927957f, 0.9297875f, 1.927957f, -0.9378355f},  // pre-filter 1
        {1.0046327f, -1.9872634f, 0.9834622f, 1.9872634f, -0.9880949f},  // pre-filter 2
        {1.33466f, -1.0463909f, 0.25360698f, 0.68615234f, -0.18022890f},  // post filter
    },
    {
        48000,
        96,
        0.991075f,
        0.9996528f,
        {1.0074124f, -1.934384f, 0.9353322f, 1.934384f, -0.9427447f},  // pre-filter 1
        {1.0042584f, -1.9883547f, 0.9847986f, 1.9883547f, -0.989057f},  // pre-filter 2
        {1.3411664f, -1.1555805f, 0.3021607f, 0.7707087f, -0.21188392f},  // post filter
    },
};
static_assert(axo_rate_rows_ordered(axo_rq3d_tables), "one row per rate, in rate order");

