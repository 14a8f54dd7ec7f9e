#pragma once
// How a chip sits in the 48-contact ZIF socket: the contacts its pins must
// touch and may touch, the chip pin or ball under each contact, and the
// adapter names and descriptions. The tables are data
// (data/socket/socket-maps.txt, compiled in); this is their reader.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalog/chip_record.h"

namespace brenvo::engine {

inline constexpr unsigned kZifContacts = 48;
inline constexpr unsigned kFirstAddressLine = 17, kLastAddressLine = 28;  // A17..A28

// One row of the socket-map table.
struct SocketMap {
    uint8_t index = 0;
    std::string name;
    unsigned width = 0;                  // footprint, in ZIF contacts
    bool bga = false;                    // pads are BGA balls
    std::vector<unsigned> notConnected;  // footprint positions (pins) that show no contact
    std::array<unsigned, kLastAddressLine - kFirstAddressLine + 1> addressPin{};  // A17.. pin, 0 none
    std::map<unsigned, std::string> pads;  // position -> chip pin or ball name
    uint64_t isp = 0;                      // in-circuit contacts the adapter needs, bit k = contact k+1
};

// Bit maps over the socket: bit k = ZIF contact k+1; the in-circuit header
// has a map of its own.
struct ContactMaps {
    uint64_t zifExpected = 0;
    uint64_t zifAllowed = 0;
    uint64_t ispExpected = 0;
    const SocketMap* map = nullptr;  // null: no pin check for this chip
};

// The whole table, parsed once. `error` is empty when the data is sound.
struct SocketTables {
    std::map<uint8_t, SocketMap> maps;
    std::map<uint8_t, std::string> adapterNames;       // identification type -> name
    std::map<uint8_t, std::string> lowDescriptions;    // package code low byte -> description
    std::map<uint8_t, std::string> highDescriptions;   // package code high byte -> description
    std::string error;
};
const SocketTables& socketTables();
// Parses a table text; the error names the line.
SocketTables parseSocketTables(const std::string& text);

const SocketMap* socketMap(uint8_t index);

// The ZIF contact (1..48) of footprint pin `pin` (1..width): the footprint
// sits at the bottom end of the socket, pin 1 toward the lever.
unsigned contactOfPin(unsigned width, unsigned pin);
// The footprint pin under ZIF contact `contact`, 0 where there is none.
unsigned pinUnderContact(unsigned width, unsigned contact);

// The maps of a selected chip (its settled pin-map index and code size).
ContactMaps contactMaps(const catalog::ChipRecord& chip);

// The adapter an identification type names ("" when unknown).
std::string adapterName(uint8_t type);
// "Use Adapter:" text of a package code: the adapter of a non-zero low byte,
// "SOIC%d <-> DIP%d" for SOIC codes, the description of a 0xE0+ code.
// Empty when the chip needs no adapter.
std::string adapterDescription(uint32_t packageCode);

}  // namespace brenvo::engine
