#pragma once
// Which algorithm file a chip needs: "algoD/D7_" + base name of its protocol
// + suffix + ".alg".
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "catalog/chip_record.h"

namespace brenvo::link {

inline constexpr size_t kBaseNameMax = 19;
// Base names, indexed by protocol code.
const std::array<const char*, catalog::protocol::Count>& algorithmBaseNames();

// eMMC supply choice (protocol 49).
enum class EmmcSupply : uint8_t { V33 = 0, V18 = 1, V12 = 2 };

// The suffix of the current chip's file. `interfaceByte` is the begin block's
// offset 3; `emmcSupply` matters for protocol 49 only.
std::string algorithmSuffix(const catalog::ChipRecord& chip, uint8_t interfaceByte = 0,
                            EmmcSupply emmcSupply = EmmcSupply::V33);

// "D7_<base><suffix>.alg"; nullopt for a protocol outside the table.
std::optional<std::string> algorithmFileName(const catalog::ChipRecord& chip, uint8_t interfaceByte = 0,
                                             EmmcSupply emmcSupply = EmmcSupply::V33);

// Images loaded by fixed name.
namespace fixedalgo {
inline constexpr const char* SerialFlashDetect21 = "D7_SPI25F21.alg";
inline constexpr const char* SerialFlashDetect11 = "D7_SPI25F11.alg";
inline constexpr const char* LogicPullUp = "TestLgcPull.alg";
inline constexpr const char* LogicPullDown = "TestLgcDown.alg";
inline constexpr const char* SelfTestVcc = "TestVcc.alg";
inline constexpr const char* SelfTestGnd = "TestGnd.alg";
inline constexpr const char* All[] = {SerialFlashDetect21, SerialFlashDetect11, LogicPullUp,
                                      LogicPullDown,       SelfTestVcc,         SelfTestGnd};
}  // namespace fixedalgo

// The algorithm folder below a program folder.
std::filesystem::path algorithmFolder(const std::filesystem::path& programFolder);

}  // namespace brenvo::link
