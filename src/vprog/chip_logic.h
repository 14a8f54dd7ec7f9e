#pragma once
// Simulated 74- and 4000-series logic ICs for the tester command 0x28
// (docs/device-protocol.md). Each function is written from its datasheet's
// pin-out and function table, on its own: the vector lists the host sends
// are never consulted, so a wrong vector fails against these models.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vprog/socket.h"

namespace brenvo::vprog {

inline constexpr unsigned kLogicMaxPins = 48;
// Level each chip pin sees (index = pin number, 1..48): 0 or 1.
using PinLevels = std::array<uint8_t, kLogicMaxPins + 1>;
// What the chip drives on each pin: 0, 1, or kNoDrive.
inline constexpr int8_t kNoDrive = -1;
using PinDrives = std::array<int8_t, kLogicMaxPins + 1>;
// The chip's memory: flip-flops, latches and counter stages, one bit each.
using LogicState = std::vector<uint8_t>;

class LogicModel {
public:
    virtual ~LogicModel() = default;
    const char* id = "";      // "7400", "4017"
    uint8_t pins = 14;
    uint8_t vcc = 14, gnd = 7;
    size_t stateBits = 0;

    // The levels changed from `before` to `now`: latches follow, edges clock.
    virtual void step(const PinLevels& before, const PinLevels& now, LogicState& s) const;
    // What the chip drives with these inputs and this state.
    virtual void drive(const PinLevels& now, const LogicState& s, PinDrives& out) const = 0;
    // The state at power-up: an arbitrary pattern, never the cleared state.
    virtual void powerUp(LogicState& s) const;
};

// The flip-flops, latches, counters, registers, decoders and multiplexers
// (chip_logic_seq.cpp).
std::vector<std::unique_ptr<LogicModel>> sequentialLogicModels();

// The model of a function ("7400", "4017"); null when none is simulated.
const LogicModel* logicModel(const std::string& function);
// Every simulated function.
std::vector<const LogicModel*> logicModels();

// The function behind a part name: "74HC00" and "SN74LS00N" → "7400",
// "CD4017B" and "HEF4017" → "4017", "74HC4017" → "4017".
std::string logicFunctionOf(const std::string& partName);
// The supply range of a part by its family, in millivolts.
struct SupplyRange {
    uint16_t min = 4500, max = 5500;
};
SupplyRange logicSupplyRange(const std::string& partName);

// A logic IC for the socket, by part name; nullopt when its function is not
// simulated.
std::optional<SocketChip> makeLogicChip(const std::string& partName);


}  // namespace brenvo::vprog
