#pragma once
// Who a virtual programmer says it is: the fields of its identify reply.
#include <cstdint>
#include <string>

namespace brenvo::vprog {

struct Identity {
    uint8_t model = 8;           // VexloD
    uint8_t runMode = 1;         // 1 application, 2 boot loader
    uint8_t firmwareMajor = 1;   // 1.13 = 269, the version this edition expects
    uint8_t firmwareMinor = 13;
    std::string manufacturing = "2026-10-01";       // 10 characters
    std::string deviceCode = "VXD48-01";            // 8 characters
    std::string serial = "VX7D10000000000000000001";  // 24 characters
    uint32_t supplyMillivolts = 5012;
    uint8_t linkSpeed = 2;       // 0 full speed, 3 SuperSpeed, other high speed
    bool externalPower = false;
    std::string distributor = "Brenvo virtual programmer";
    uint8_t distributorStatus = 0;

    // The n-th programmer of a pool: same model, its own serial.
    static Identity numbered(int n);
};

}  // namespace brenvo::vprog
