#pragma once
// What the About box and the status bar show about the default programmer.
// Filled from the programmer link's device information; a default value
// means no programmer is attached.
#include <cstdint>
#include <optional>
#include <string>

namespace brenvo::app {

struct ProgrammerSummary {
    bool present = false;
    uint8_t runMode = 0;  // 1 application firmware, 2 boot loader
    uint8_t firmwareMajor = 0;
    uint8_t firmwareMinor = 0;
    uint8_t hardwareRevision = 0;
    std::string modelName;  // "Ostrel VexloD"
    std::string mfgText;
    std::string deviceCode;
    std::string serial;
    // Answer to the distributor request (run mode 1 only): the text, or the
    // error status the programmer gave.
    std::optional<std::string> distributor;
    std::optional<uint8_t> distributorError;
};

struct AboutText {
    std::string product;      // control 1280
    std::string contact;      // 1281
    std::string model;        // 1265
    std::string version;      // 1141
    std::string deviceCode;   // 1143, empty without a programmer
    std::string distributor;  // 1465
};

AboutText aboutText(const ProgrammerSummary& p, int language);

}  // namespace brenvo::app
