#include "app/command_routes.h"

#include "catalog/chip_traits.h"

#include <algorithm>
#include <array>

namespace brenvo::app {

namespace {

using H = Handler;

// The view's message map. Recent items and the language commands are
// expanded from their ranges so that every command has one row.
constexpr Route kFixedRoutes[] = {
    {cmd::Read, H::StartOperation, 1},
    {cmd::Program, H::StartOperation, 2},
    {cmd::Verify, H::StartOperation, 4},
    {cmd::BlankCheck, H::StartOperation, 3},
    {cmd::Erase, H::StartOperation, 5},
    {cmd::Testing, H::StartOperation, 6},
    {cmd::ReadId, H::ReadId},
    {8924, H::AnalyseDevice},
    {8925, H::IdentifyDevice},
    {cmd::SelectChip, H::SelectChip},
    {cmd::RecentPopup, H::RecentPopup},
    {2524, H::RecentItem}, {2525, H::RecentItem}, {2526, H::RecentItem}, {2527, H::RecentItem},
    {2528, H::RecentItem}, {2529, H::RecentItem}, {2530, H::RecentItem}, {2531, H::RecentItem},
    {2532, H::RecentItem}, {2533, H::RecentItem},
    {cmd::AddUserChip, H::AddUserChip},
    {cmd::SerialFlashDetect, H::SerialFlashDetect},
    {cmd::LoadFile, H::LoadFile},
    {cmd::SaveFile, H::SaveFile},
    {cmd::BlockSave, H::BlockSave},
    {cmd::Copy, H::Copy},
    {cmd::Paste, H::Paste},
    {cmd::DefineBlock, H::DefineBlock},
    {cmd::Find, H::Find},
    {cmd::FindNext, H::FindNext},
    {cmd::GoTo, H::GoTo},
    {cmd::FillSwap, H::FillSwap},
    {cmd::ClearCurrent, H::ClearCurrent},
    {cmd::ClearAll, H::ClearAll},
    {cmd::OpenProject, H::OpenProject},
    {cmd::SaveProject, H::SaveProject},
    {cmd::SaveProjectAs, H::SaveProjectAs},
    {cmd::CloseProject, H::CloseProject},
    {cmd::ProjectAttributes, H::ProjectAttributes},
    {cmd::ChangePassword, H::ChangePassword},
    {cmd::AutoSerialSettings, H::AutoSerialSettings},
    {cmd::MultiProgramming, H::MultiProgramming},
    {cmd::NandBadBlockCheck, H::NandBadBlockCheck},
    {cmd::LogicTester, H::LogicTester},
    {cmd::SelfCheck, H::SelfCheck},
    {cmd::FirmwareRefresh, H::FirmwareRefresh},
    {cmd::UserGuide, H::UserGuide},
    {cmd::DownloadPage, H::DownloadPage},
    // The language commands of the frame's language table.
    {32834, H::Language}, {32835, H::Language}, {32850, H::Language}, {32851, H::Language},
    {32852, H::Language}, {32854, H::Language}, {32855, H::Language}, {32856, H::Language},
    {32872, H::Language}, {32874, H::Language}, {32877, H::Language}, {32873, H::Language},
    {1290, H::Zif},
    {1291, H::Icsp},
    {1145, H::IcspVcc},
    {1258, H::Bits8},
    {1259, H::Bits16},
    {1024, H::WholeRange},
    {1023, H::PartRange},
    {1436, H::AutoSerial},
    {1417, H::EraseOtp},
    {1092, H::Unprotect},
    {1081, H::StartAddress},
    {1082, H::EndAddress},
    {1455, H::VccLimit},
    {1548, H::NandBlock},
    {1272, H::TabChange},
    {1241, H::ClearLog},
    {1242, H::SaveLog},
    {1263, H::ChooseSourceFile},
    {1271, H::ChooseTargetFile},
    {1025, H::NoAction},
    {1026, H::NoAction},
    {1094, H::NoAction},
    {1429, H::NoAction},
    {1431, H::NoAction},
};

// Indexed by the Handler value, so the names must stay in the enum's order.
constexpr const char* kHandlerNames[] = {
    "StartOperation", "ReadId", "AnalyseDevice", "IdentifyDevice", "SelectChip", "RecentPopup", "RecentItem",
    "AddUserChip", "SerialFlashDetect", "LoadFile", "SaveFile", "BlockSave", "Copy", "Paste", "DefineBlock",
    "Find", "FindNext", "GoTo", "FillSwap", "ClearCurrent", "ClearAll", "OpenProject", "SaveProject",
    "SaveProjectAs", "CloseProject", "ProjectAttributes", "ChangePassword", "AutoSerialSettings",
    "MultiProgramming", "NandBadBlockCheck", "LogicTester", "SelfCheck", "FirmwareRefresh", "UserGuide",
    "DownloadPage", "Language", "Zif", "Icsp", "IcspVcc", "Bits8", "Bits16", "WholeRange", "PartRange",
    "AutoSerial", "EraseOtp", "Unprotect", "StartAddress", "EndAddress", "VccLimit", "NandBlock", "TabChange",
    "ClearLog", "SaveLog", "ChooseSourceFile", "ChooseTargetFile", "NoAction"};
// With NoAction kept as the last enumerator, adding a handler without a name, or a name without a
// handler, stops the build; a reordering is not caught.
static_assert(std::size(kHandlerNames) == size_t(Handler::NoAction) + 1);

// The facts as a chip record, so that the chip traits answer for them.
catalog::ChipTraits traits(const MenuFacts& f) {
    // Only protocol, class word and options come from the facts; every other field keeps its
    // default, so traits that depend on other fields see defaults here.
    catalog::ChipRecord r;
    r.protocol = f.protocol;
    r.classWord = f.deviceClass;
    r.options = f.options;
    return catalog::traitsOf(r);
}
bool testOnly(const MenuFacts& f) {
    const auto t = traits(f);
    // Test-only chips are those without memory access or those whose work is a static-RAM test.
    return t.noMemoryAccess || t.staticRamTest;
}

// Bits of MenuFacts::options: for example options 0x90 has bits 7 and 4 set, so Erase is enabled
// while Program is disabled.
constexpr uint32_t kNoProgram = 1u << 7, kErasable = 1u << 4, kReadId = 1u << 5;

// One enabling rule per row; commands not listed are always enabled.
struct EnableRule {
    uint32_t command;
    // Plain function pointers keep the rule table constexpr.
    bool (*enabled)(const MenuFacts&);
};

// Read, Verify and BlankCheck use this and Testing uses testOnly, so for any chip exactly one of
// the two groups is enabled.
bool readable(const MenuFacts& f) { return !testOnly(f); }
// Options 0x80 on a readable chip disables Program while Read stays enabled.
bool programmable(const MenuFacts& f) { return readable(f) && !(f.options & kNoProgram); }
bool testable(const MenuFacts& f) { return testOnly(f); }
bool erasable(const MenuFacts& f) { return f.options & kErasable; }
bool idReadable(const MenuFacts& f) { return f.options & kReadId; }
bool hasBlock(const MenuFacts& f) { return f.blockDefined; }
// Buffer editing is off while the configuration tab is current and for programmable-logic chips.
bool editable(const MenuFacts& f) { return !f.configTabCurrent && !traits(f).programmableLogic; }
bool notNand(const MenuFacts& f) { return !traits(f).nand; }
bool nand(const MenuFacts& f) { return traits(f).nand; }
bool multiProgrammable(const MenuFacts& f) {
    const auto t = traits(f);
    // Multi-programming needs a chip that is programmed as memory: it is refused for logic,
    // video-port and RAM-test chips and for those with the no-program bit.
    return !t.programmableLogic && !t.logicIc && !t.videoPort && !t.staticRamTest && !(f.options & kNoProgram);
}
bool projectOpen(const MenuFacts& f) { return f.projectOpen; }
bool firmwareOlder(const MenuFacts& f) { return f.firmwareOlder; }
// MenuFacts uses 0 when there is no programmer 0, so TvTools is disabled without a programmer.
bool tvModel(const MenuFacts& f) { return f.programmerModel == 6; }

// Each command has at most one row; a command missing from this table is always enabled.
constexpr EnableRule kEnableRules[] = {
    {cmd::Read, readable},
    {cmd::Verify, readable},
    {cmd::BlankCheck, readable},
    {cmd::Program, programmable},
    {cmd::Testing, testable},
    {cmd::Erase, erasable},
    {cmd::ReadId, idReadable},
    {cmd::Copy, hasBlock},
    {cmd::Paste, editable},
    {cmd::DefineBlock, editable},
    {cmd::BlockSave, editable},
    {cmd::Find, editable},
    {cmd::FindNext, editable},
    {cmd::GoTo, editable},
    {cmd::FillSwap, notNand},
    {cmd::NandBadBlockCheck, nand},
    {cmd::MultiProgramming, multiProgrammable},
    {cmd::ProjectAttributes, projectOpen},
    {cmd::CloseProject, projectOpen},
    {cmd::ChangePassword, projectOpen},
    {cmd::FirmwareRefresh, firmwareOlder},
    {cmd::TvTools, tvModel},
};

}  // namespace

// The span views a static array and stays valid for the whole run.
std::span<const Route> commandRoutes() { return kFixedRoutes; }

std::optional<Route> routeOf(uint32_t command) {
    // Each recent item and language command has its own row, so a lookup of 2529 returns
    // RecentItem, and the caller derives position 5 from it.
    for (const Route& r : kFixedRoutes)
        if (r.command == command) return r;
    return std::nullopt;
}

const char* handlerName(Handler h) {
    auto i = size_t(h);
    // A value outside the enum, possible through a cast from uint8_t, gives "?" instead of reading
    // past the array.
    return i < std::size(kHandlerNames) ? kHandlerNames[i] : "?";
}

bool commandEnabled(uint32_t command, const MenuFacts& f) {
    for (const EnableRule& r : kEnableRules)
        if (r.command == command) return r.enabled(f);
    // No rule means enabled, matching the table's contract.
    return true;
}

}  // namespace brenvo::app
