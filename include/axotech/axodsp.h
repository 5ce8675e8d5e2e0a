/*
 * axodsp.h - the host-facing interface of the AXO technology library.
 *
 * A host loads libaxotech.so, lists the technologies with
 * AXOTechEnumProcesses, creates one by its identifier text with
 * AXOTechCreateProcess, drives it through IAXODSP and releases it with
 * AXOTechDestroyProcess. The header is C-compatible: from C, IAXODSP is an
 * opaque type.
 *
 * IAXODSP vtable layout (Itanium C++ ABI, g++/clang on x86-64):
 *   0, 1  destructor (complete-object, deleting) - protected, use
 *         AXOTechDestroyProcess
 *   2  GetName            3  GetVersion        4  GetLibraryVersion
 *   5  GetBlockSize       6  GetAuxInfo        7  GetParameterList
 *   8  Reserved7          9  SetParameterInt  10  SetParameterText
 *  11  GetParameterInt   12  GetParameterText 13  Reserved12
 *  14  Reserved13        15  Reserved14       16  Init
 *  17  Process
 */
#ifndef AXOTECH_AXODSP_H
#define AXOTECH_AXODSP_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(AXOTECH_BUILDING_LIBRARY)
#define AXO_EXPORT __attribute__((visibility("default")))
#else
#define AXO_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One node of a host channel ring. The walk ends at a NULL link or when it
 * comes back to the head. */
typedef struct AXODSPChannelBuffer {
  float* samples;                         /*  0: 32-bit float samples */
  int32_t channelId;                      /*  8 */
  const struct AXODSPChannelBuffer* next; /* 16 */
} AXODSPChannelBuffer;

/* Display kinds of AXODSPParamInfo: how a host value (what SetParameterInt
 * takes and GetParameterInt gives) relates to the parameter's real value.
 *   PLAIN       the value itself: switches, counts, ids, frequencies in Hz,
 *               delays in samples; also text parameters (a file path),
 *               which the record does not mark otherwise
 *   OPTIONS     set and read by option identifier (SetParameterText /
 *               GetParameterText); defaultValue is an index into options;
 *               minimum and maximum are not meaningful (0 and 1)
 *   HUNDREDTHS  real value x 100 (scale 100): levels and Q factors, host
 *               value 100 = 1.00
 *   DECIBELS    an integer gain in the parameter's own unit: "ZPH-Gain" is
 *               in thousandths of a decibel (-6000 = -6 dB, -6 = -0.006 dB)
 *   SCALED      real value x scale (= 1 / step); the speaker suite's gains,
 *               offsets and loudness targets are decibels in tenths (scale
 *               10: host value -90 = -9.0 dB) */
enum {
  AXODSP_DISPLAY_PLAIN = 0,
  AXODSP_DISPLAY_OPTIONS = 1,
  AXODSP_DISPLAY_HUNDREDTHS = 2,
  AXODSP_DISPLAY_DECIBELS = 3,
  AXODSP_DISPLAY_SCALED = 4
};

/* One parameter as the host sees it. Every pointer lives as long as the
 * object that returned it. */
typedef struct AXODSPParamInfo {
  const char* identifier;     /*  0 */
  int32_t minimum;            /*  8: host units */
  int32_t maximum;            /* 12 */
  int32_t defaultValue;       /* 16: options: index of the default option */
  int32_t reserved;           /* 20: always 0 */
  int32_t optionCount;        /* 24: 0 unless options */
  const char* const* options; /* 32: optionCount identifiers, or NULL */
  int32_t displayKind;        /* 40 */
  float scale;                /* 44: host value = real value x scale for
                                 HUNDREDTHS and SCALED, else 1 */
} AXODSPParamInfo;

typedef void (*AXOTechEnumCallback)(const char* identifier, void* context);

#ifdef __cplusplus
class IAXODSP;
#else
typedef struct IAXODSP IAXODSP;
#endif

/* Calls cb once per technology identifier, in order; a NULL cb makes no
 * call. The texts are static. */
AXO_EXPORT void AXOTechEnumProcesses(AXOTechEnumCallback cb, void* context);
/* Sets *out to NULL, then creates the technology whose identifier matches
 * exactly. Returns false (with *out NULL) when none matches, creation fails
 * or an argument is NULL. */
AXO_EXPORT bool AXOTechCreateProcess(const char* identifier, IAXODSP** out);
/* Destroys an object from AXOTechCreateProcess; NULL is ignored. */
AXO_EXPORT void AXOTechDestroyProcess(IAXODSP* object);

#ifdef __cplusplus
} /* extern "C" */

/* The host's view of a technology object. */
class IAXODSP {
 protected:
  /* Declared first: it takes vtable entries 0 and 1. */
  virtual ~IAXODSP() = default;

 public:
  virtual const char* GetName() = 0;
  virtual uint32_t GetVersion() = 0;
  virtual uint32_t GetLibraryVersion() = 0;
  virtual int32_t GetBlockSize() = 0;
  virtual int32_t GetAuxInfo() = 0;
  /* Writes the address of the parameter array (NULL when empty) and returns
   * its length. */
  virtual int32_t GetParameterList(const AXODSPParamInfo** out) = 0;
  virtual int32_t Reserved7() = 0;
  virtual bool SetParameterInt(const char* identifier, int32_t value) = 0;
  virtual bool SetParameterText(const char* identifier, const char* text) = 0;
  virtual bool GetParameterInt(const char* identifier, int32_t* out) = 0;
  virtual bool GetParameterText(const char* identifier, const char** out) = 0;
  virtual bool Reserved12() = 0;
  virtual int32_t Reserved13() = 0;
  virtual bool Reserved14() = 0;
  virtual bool Init(int32_t channels, int32_t sampleRate) = 0;
  virtual bool Process(const AXODSPChannelBuffer* in, const AXODSPChannelBuffer* out,
                       uint32_t frames) = 0;
};

static_assert(sizeof(AXODSPChannelBuffer) == 24, "AXODSPChannelBuffer layout");
static_assert(offsetof(AXODSPChannelBuffer, samples) == 0, "AXODSPChannelBuffer layout");
static_assert(offsetof(AXODSPChannelBuffer, channelId) == 8, "AXODSPChannelBuffer layout");
static_assert(offsetof(AXODSPChannelBuffer, next) == 16, "AXODSPChannelBuffer layout");
static_assert(sizeof(AXODSPParamInfo) == 48, "AXODSPParamInfo layout");
static_assert(offsetof(AXODSPParamInfo, identifier) == 0, "AXODSPParamInfo layout");
static_assert(offsetof(AXODSPParamInfo, minimum) == 8, "AXODSPParamInfo layout");
static_assert(offsetof(AXODSPParamInfo, maximum) == 12, "AXODSPParamInfo layout");
static_assert(offsetof(AXODSPParamInfo, defaultValue) == 16, "AXODSPParamInfo layout");
static_assert(offsetof(AXODSPParamInfo, reserved) == 20, "AXODSPParamInfo layout");
static_assert(offsetof(AXODSPParamInfo, optionCount) == 24, "AXODSPParamInfo layout");
static_assert(offsetof(AXODSPParamInfo, options) == 32, "AXODSPParamInfo layout");
static_assert(offsetof(AXODSPParamInfo, displayKind) == 40, "AXODSPParamInfo layout");
static_assert(offsetof(AXODSPParamInfo, scale) == 44, "AXODSPParamInfo layout");
#else
_Static_assert(sizeof(AXODSPChannelBuffer) == 24, "AXODSPChannelBuffer layout");
_Static_assert(sizeof(AXODSPParamInfo) == 48, "AXODSPParamInfo layout");
_Static_assert(offsetof(AXODSPParamInfo, options) == 32, "AXODSPParamInfo layout");
_Static_assert(offsetof(AXODSPParamInfo, scale) == 44, "AXODSPParamInfo layout");
#endif

#endif /* AXOTECH_AXODSP_H */
