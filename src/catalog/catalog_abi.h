#pragma once
// The entry points of the catalogue library (infoICD.so) and the maker record
// it hands out. Shared by the library and the program that loads it.
//
// Out arrays come with their capacity: a call fills at most `capacity`
// entries and returns the full count, so a caller can tell it asked for too
// little.
#include <cstdint>

extern "C" {

struct ManufacturerRecord {
    uint32_t reserved;          // not read by the program
    uint16_t logoId;            // maker logo resource number
    char shortName[20];         // shown in the maker list
    char fullName[40];          // shown as the chip's manufacturer
    const uint8_t* chips;       // the maker's 116-byte chip records, owned by the library
    int32_t chipCount;
};

// Signature the library reports through GetDllInfo.
#define BRENVO_CATALOGUE_SIGNATURE 19789

typedef int32_t (*GetDllInfoFn)(int32_t* signature, int32_t* makerCount, uint32_t mask);
typedef int32_t (*GetIcMFCFn)(const char* text, int32_t* makers, int32_t capacity, int32_t category,
                              uint32_t mask, int32_t exact);
typedef int32_t (*GetIcListFn)(const char* text, int32_t* chips, int32_t capacity, int32_t maker,
                               int32_t category, uint32_t mask, int32_t exact);
typedef void (*GetMfcStruFn)(int32_t maker, ManufacturerRecord* out);
// Copies one 116-byte chip record; returns 0, or -1 for indexes out of range.
typedef int32_t (*GetIcStruFn)(int32_t maker, int32_t chip, uint8_t* out);

}  // extern "C"
