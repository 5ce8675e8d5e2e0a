// Per-rate tables of the RQ3D core.
//
// Voxline/Apexa: first-order high-pass near 730 Hz with +6 dB of treble;
// Lucen: second-order high-pass near 2.95 kHz; F1 high-pass near 48 Hz, F2
// low-pass near 200 Hz, F3 high-pass near 6.5 kHz, F4 high-pass near 13 kHz,
// F5 low-pass near 8.8 kHz, F6 low-pass near 950 Hz.
#include "dsp/rq3d_core.h"

constexpr AXORq3dCoreRateTables axo_rq3d_core_tables[AXO_RATE_COUNT] = {
    {
        32000,
        {1.8628165f, -1.8628165f, 0.86723965f},  // Voxline and Apexa
        {0.74091142f, -1.4818228f, 0.74091142f, 1.4734725f, -0.50851512f},  // Lucen
        {
            {0.99531937f, -0.99531937f, 0.99064064f},  // F1
            {0.019155502f, 0.019155502f, 0.96168518f},  // F2
            {0.5847168f, -0.5847168f, 0.16943359f},  // F3
            {0.23316765f, -0.23316765f, -0.53366089f},  // F4
            {0.53238106f, 0.53238106f, -0.064764023f},  // F5
            {0.08572197f, 0.08572197f, 0.82855415f},  // F6
        },
    },
    {
        44100,
        {1.8974477f, -1.8974477f, 0.90195316f},  // Voxline and Apexa
        {0.80238736f, -1.6047747f, 0.80238736f, 1.5953125f, -0.61522108f},  // Lucen
        {
            {0.9965992f, -0.9965992f, 0.9932003f},  // F1
            {0.013973236f, 0.013973236f, 0.97204971f},  // F2
            {0.65990829f, -0.65990829f, 0.3198185f},  // F3
            {0.4297657f, -0.4297657f, -0.14046669f},  // F4
            {0.42182732f, 0.42182732f, 0.15634346f},  // F5
            {0.063617706f, 0.063617706f, 0.87276268f},  // F6
        },
    },
    {
        48000,
        {1.9050477f, -1.9050477f, 0.90957111f},  // Voxline and Apexa
        {0.81610447f, -1.6322089f, 0.81610447f, 1.6236712f, -0.64074683f},  // Lucen
        {
            {0.99687386f, -0.99687386f, 0.99374962f},  // F1
            {0.012851715f, 0.012851715f, 0.97429276f},  // F2
            {0.67866135f, -0.67866135f, 0.3573246f},  // F3
            {0.46781921f, -0.46781921f, -0.064359665f},  // F4
            {0.39661598f, 0.39661598f, 0.20676422f},  // F5
            {0.058738708f, 0.058738708f, 0.88251877f},  // F6
        },
    },
};
static_assert(axo_rate_rows_ordered(axo_rq3d_core_tables), "one row per rate, in rate order");

