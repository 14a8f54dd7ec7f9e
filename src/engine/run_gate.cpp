#include "engine/run_gate.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "buffers/area_names.h"
#include "catalog/chip_traits.h"
#include "engine/config_texts.h"
#include "engine/texts.h"
#include "engine/transfer_plan.h"

namespace brenvo::engine {

namespace opt = catalog::opt;

namespace {

// The third-area size travels in a 16-bit field; one programming packet
// carries 256 bytes of it.
constexpr uint32_t kThirdWireMax = 0xFFFF;
constexpr uint32_t kThirdProgramMax = 256;

std::string classText(const catalog::ChipRecord& chip, int lang) {
    static constexpr Msg kClasses[] = {
        {"未知类型", "unknown type"}, {"ROM/FLASH/NVRAM", "ROM/FLASH/NVRAM"}, {"单片机", "MCU/MPU"},
        {"PLD/GAL/CPLD", "PLD/GAL/CPLD"}, {"SRAM/NVRAM", "SRAM/NVRAM"}, {"Logic IC", "Logic IC"},
        {"NAND", "NAND"}, {"EMMC/EMCP", "EMMC/EMCP"}, {"VGA/HDMI", "VGA/HDMI"}};
    const size_t c = size_t(chip.deviceClass());
    return kClasses[c < std::size(kClasses) ? c : 0].pick(lang);
}

std::string say(const Msg& m, int lang, auto&&... args) {
    return fmt::format(fmt::runtime(m.pick(lang)), std::forward<decltype(args)>(args)...);
}

std::optional<std::string> testRefusal(const OperationSetup& s, int lang) {
    if (catalog::traitsOf(s.chip).staticRamTest) return std::nullopt;
    return say(txt::TestNeedsSram, lang, s.chip.nameText(), classText(s.chip, lang));
}

std::optional<std::string> thirdRefusal(const OperationSetup& s, int lang, std::string_view name) {
    const OperationCode op = s.op;
    if (op == OperationCode::BlankCheck) return say(txt::AreaNotBlankChecked, lang, name);
    // The protection registers have their own routines and sizes.
    if (catalog::traitsOf(s.chip).protectionRegisters) return std::nullopt;
    if (s.chip.thirdSize > kThirdWireMax) return say(txt::ThirdTooLarge, lang, name, s.chip.thirdSize, kThirdWireMax);
    if (op == OperationCode::Program && s.chip.thirdSize > kThirdProgramMax)
        return say(txt::ThirdTooLarge, lang, name, s.chip.thirdSize, kThirdProgramMax);
    if (op != OperationCode::Program && s.chip.has(opt::ThirdUnreadable))
        return say(txt::AreaNotReadable, lang, name, txt::operationWordLower(op).pick(lang));
    return std::nullopt;
}

std::optional<std::string> lockRefusal(const OperationSetup& s, int lang, std::string_view name) {
    const OperationCode op = s.op;
    if (op == OperationCode::BlankCheck) return say(txt::AreaNotBlankChecked, lang, name);
    if (op == OperationCode::Program) {
        if (!s.configValuesSet) return std::string(txt::LockNotSet.pick(lang));
        return std::nullopt;
    }
    if (s.chip.has(opt::LockUnreadable))
        return say(txt::AreaNotReadable, lang, name, txt::operationWordLower(op).pick(lang));
    return std::nullopt;
}

// The data area moves in whole blocks: a size that is not a whole number of
// them would leave bytes behind (or, with a block larger than the area, all).
std::optional<std::string> dataRefusal(const OperationSetup& s, int lang, std::string_view name) {
    if (s.chip.dataSize == 0) return std::nullopt;
    const TransferPlan plan = makeTransferPlan(s.chip, s.options);
    if (!plan.ok()) return std::nullopt;  // the run fails with the plan's own reason
    const uint32_t block = plan.dataBlock;
    if (block != 0 && s.chip.dataSize % block == 0) return std::nullopt;
    return say(txt::DataNotWholeBlocks, lang, name, s.chip.dataSize, block);
}

std::optional<std::string> configRefusal(const OperationSetup& s, int lang, std::string_view name) {
    if (s.op == OperationCode::BlankCheck) return say(txt::AreaNotBlankChecked, lang, name);
    if (s.op != OperationCode::Program && s.chip.has(opt::ConfigUnreadable))
        return say(txt::AreaNotReadable, lang, name, txt::operationWordLower(s.op).pick(lang));
    return std::nullopt;
}

// Settings that cannot be undone are programmed only after an explicit yes.
std::optional<std::string> irreversibleRefusal(const OperationSetup& s, int lang) {
    if (s.irreversibleConfirmed) return std::nullopt;
    auto named = irreversibleSteps(s, lang);
    if (named.empty()) return std::nullopt;
    std::string list;
    for (const auto& n : named) {
        if (!list.empty()) list.append("; ");
        list.append(n);
    }
    return say(txt::IrreversibleRefused, lang, list);
}

std::optional<std::string> areaRefusal(const OperationSetup& s, int lang) {
    // A fuse map has no areas but its own; the lock-bits box is its security fuse.
    if (catalog::traitsOf(s.chip).programmableLogic) return std::nullopt;
    const auto& o = s.options;
    const auto& names = buffers::areaNames(s.chip.protocol);
    if (o.areaData)
        if (auto r = dataRefusal(s, lang, names.data)) return r;
    if (o.areaConfig)
        if (auto r = configRefusal(s, lang, lang == 0 ? names.configZh : names.configEn)) return r;
    if (o.areaThird)
        if (auto r = thirdRefusal(s, lang, names.userRow)) return r;
    if (o.areaUserId && s.op == OperationCode::BlankCheck)
        return say(txt::AreaNotBlankChecked, lang, txt::UserIdBox.pick(lang));
    if (o.areaLock)
        if (auto r = lockRefusal(s, lang, txt::LockBox.pick(lang))) return r;
    return irreversibleRefusal(s, lang);
}

}  // namespace

std::optional<std::string> runRefusal(const OperationSetup& s) {
    const int lang = s.options.language();
    switch (s.op) {
        case OperationCode::Test: return testRefusal(s, lang);
        case OperationCode::Read:
        case OperationCode::Program:
        case OperationCode::Verify:
        case OperationCode::BlankCheck: return areaRefusal(s, lang);
        default: return std::nullopt;
    }
}

std::vector<std::string> irreversibleSteps(const OperationSetup& s, int language) {
    if (s.op != OperationCode::Program) return {};
    auto named = irreversibleSettings(s.chip, s.areas.config, s.protection, s.options.areaConfig, s.options.areaLock,
                                      language);
    // Bytes 8.. of the third area go to the user protection registers; the
    // factory's bytes before them are never written. An erased byte writes nothing.
    constexpr size_t kUserRegisters = 8;
    const auto third = s.areas.third;
    if (s.options.areaThird && catalog::traitsOf(s.chip).protectionRegisters && third.size() > kUserRegisters &&
        std::any_of(third.begin() + kUserRegisters, third.end(), [](uint8_t b) { return b != 0xFF; }))
        named.emplace_back(txt::ProtectionRegistersOtp.pick(language));
    return named;
}

}  // namespace brenvo::engine
