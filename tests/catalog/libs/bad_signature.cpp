// A library with all five entry points but the wrong signature.
#include <cstdint>
#include "catalog/catalog_abi.h"
#define EXPORT extern "C" __attribute__((visibility("default")))
EXPORT int32_t GetDllInfo(int32_t* s, int32_t* m, uint32_t) {
    *s = 4242;
    *m = 1;
    return 0;
}
EXPORT int32_t GetIcMFC(const char*, int32_t*, int32_t, int32_t, uint32_t, int32_t) { return 0; }
EXPORT int32_t GetIcList(const char*, int32_t*, int32_t, int32_t, int32_t, uint32_t, int32_t) { return 0; }
EXPORT void GetMfcStru(int32_t, ManufacturerRecord*) {}
EXPORT int32_t GetIcStru(int32_t, int32_t, uint8_t*) { return -1; }
