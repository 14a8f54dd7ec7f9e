// A catalogue library that lacks GetIcStru.
#include <cstdint>
#include "catalog/catalog_abi.h"
// Reports the expected signature and one maker, so loading gets past the signature check and fails
// only on the absent entry point.
extern "C" __attribute__((visibility("default"))) int32_t GetDllInfo(int32_t* s, int32_t* m, uint32_t) {
    *s = BRENVO_CATALOGUE_SIGNATURE;
    *m = 1;
    return 0;
}
extern "C" __attribute__((visibility("default"))) int32_t GetIcMFC(const char*, int32_t*, int32_t, int32_t, uint32_t, int32_t) { return 0; }
extern "C" __attribute__((visibility("default"))) int32_t GetIcList(const char*, int32_t*, int32_t, int32_t, int32_t, uint32_t, int32_t) { return 0; }
// Only four entry points are exported; there is no GetIcStru.
extern "C" __attribute__((visibility("default"))) void GetMfcStru(int32_t, ManufacturerRecord*) {}
