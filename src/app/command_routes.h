#pragma once
// Where every menu, toolbar and control command of the main view goes, and
// when a menu command is enabled. The table is data: the GUI connects each
// action to `routeOf(command)` and asks `commandEnabled` on every update.
#include <cstdint>
#include <optional>
#include <span>

namespace brenvo::app {

// The work a command starts. Handlers of later subsystems (file formats,
// projects, NAND, ...) are named here so the GUI can connect them as they
// arrive; until then the front end says the command is not built yet.
enum class Handler : uint8_t {
    StartOperation,     // operation code in Route::operation
    ReadId,
    AnalyseDevice,      // 8924
    IdentifyDevice,     // 8925
    SelectChip,         // 1030
    RecentPopup,        // 1203
    RecentItem,         // 2524..2533, position = command - 2524
    AddUserChip,
    SerialFlashDetect,
    LoadFile,
    SaveFile,
    BlockSave,
    Copy,
    Paste,
    DefineBlock,
    Find,
    FindNext,
    GoTo,
    FillSwap,
    ClearCurrent,
    ClearAll,
    OpenProject,
    SaveProject,
    SaveProjectAs,
    CloseProject,
    ProjectAttributes,
    ChangePassword,
    AutoSerialSettings,
    MultiProgramming,
    NandBadBlockCheck,
    LogicTester,
    SelfCheck,          // after the firmware gate
    FirmwareRefresh,
    UserGuide,
    DownloadPage,
    Language,           // the frame switches, then the view relabels
    Zif,
    Icsp,
    IcspVcc,
    Bits8,
    Bits16,
    WholeRange,
    PartRange,
    AutoSerial,
    EraseOtp,
    Unprotect,
    StartAddress,       // 1081
    EndAddress,         // 1082
    VccLimit,
    NandBlock,
    TabChange,
    ClearLog,
    SaveLog,
    ChooseSourceFile,
    ChooseTargetFile,
    NoAction,
};

struct Route {
    uint32_t command;
    Handler handler;
    uint8_t operation = 0;  // for StartOperation: 1 Read ... 6 Testing
};

// Every command of the view, in the order of its message map.
std::span<const Route> commandRoutes();
// nullopt for a command the view does not handle.
std::optional<Route> routeOf(uint32_t command);
// The name of a handler ("StartOperation", ...), for logs and the CLI.
const char* handlerName(Handler h);

namespace cmd {
inline constexpr uint32_t Read = 1002, Program = 1003, Verify = 1005, BlankCheck = 32801, Erase = 32796,
                          Testing = 32810, ReadId = 32798, SelectChip = 1030, RecentPopup = 1203,
                          RecentFirst = 2524, RecentLast = 2533, LoadFile = 57601, SaveFile = 1007,
                          BlockSave = 32825, Copy = 57634, Paste = 57637, DefineBlock = 32818, Find = 32822,
                          FindNext = 32823, GoTo = 32824, FillSwap = 32782, ClearCurrent = 32800,
                          ClearAll = 32821, OpenProject = 32826, SaveProject = 32827, SaveProjectAs = 32828,
                          CloseProject = 32829, ProjectAttributes = 32830, ChangePassword = 32831,
                          AutoSerialSettings = 32807, MultiProgramming = 32847, NandBadBlockCheck = 32849,
                          LogicTester = 32864, SelfCheck = 32808, FirmwareRefresh = 32771, UserGuide = 32832,
                          DownloadPage = 32833, TvTools = 32871, AddUserChip = 32858, SerialFlashDetect = 32843;
}  // namespace cmd

// Private messages the view receives from workers and other parts.
namespace viewmsg {
inline constexpr uint32_t NandReload = 8022, Wheel = 8023, Checksum = 8027, ConfigPanel = 8029,
                          ConfigSummary = 8039, SwitchTab = 8072, ClearBuffers = 8075, SerialToProject = 8076;
}  // namespace viewmsg

// What the menu enabling rules look at.
struct MenuFacts {
    uint32_t protocol = 0;
    uint8_t deviceClass = 0;
    uint32_t options = 0;         // the chip's option flags
    bool configTabCurrent = false;
    bool blockDefined = false;
    bool projectOpen = false;
    bool firmwareOlder = false;   // programmer 0 in run mode 1 or 2 with older firmware
    uint8_t programmerModel = 0;  // 0 when no programmer 0
};

// The enabling rule of a menu command; commands without a rule are enabled.
bool commandEnabled(uint32_t command, const MenuFacts& f);

}  // namespace brenvo::app
