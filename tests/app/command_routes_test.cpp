// The view's command routing table and its menu enabling rules.
#include <gtest/gtest.h>

#include <set>

#include "app/command_routes.h"

namespace brenvo::app {
namespace {

// No command id may appear twice in the routing table. Each id is inserted into a set, and
// insert's second member is false when the id is already there, so a duplicate fails and its
// number is streamed into the message.
TEST(CommandRoutes, EveryCommandOnceAndToItsHandler) {
    std::set<uint32_t> seen;
    for (const Route& r : commandRoutes()) EXPECT_TRUE(seen.insert(r.command).second) << r.command;

    // Only StartOperation rows carry a non-zero operation byte, which runs from 1 to 6 across the
    // six ids. Every other handler is expected to carry 0.
    struct Case {
        uint32_t command;
        Handler handler;
        uint8_t operation;
    } cases[] = {
        {1002, Handler::StartOperation, 1}, {1003, Handler::StartOperation, 2},
        {1005, Handler::StartOperation, 4}, {32801, Handler::StartOperation, 3},
        {32796, Handler::StartOperation, 5}, {32810, Handler::StartOperation, 6},
        {32798, Handler::ReadId, 0},        {8924, Handler::AnalyseDevice, 0},
        {8925, Handler::IdentifyDevice, 0}, {1030, Handler::SelectChip, 0},
        {1203, Handler::RecentPopup, 0},    {2524, Handler::RecentItem, 0},
        {2533, Handler::RecentItem, 0},     {32858, Handler::AddUserChip, 0},
        {32843, Handler::SerialFlashDetect, 0}, {57601, Handler::LoadFile, 0},
        {1007, Handler::SaveFile, 0},       {57634, Handler::Copy, 0},
        {32821, Handler::ClearAll, 0},      {32831, Handler::ChangePassword, 0},
        {32847, Handler::MultiProgramming, 0}, {32808, Handler::SelfCheck, 0},
        {32771, Handler::FirmwareRefresh, 0}, {32832, Handler::UserGuide, 0},
        {32835, Handler::Language, 0},      {32873, Handler::Language, 0},
        {1291, Handler::Icsp, 0},           {1081, Handler::StartAddress, 0},
        {1242, Handler::SaveLog, 0},        {1271, Handler::ChooseTargetFile, 0},
        {1094, Handler::NoAction, 0},       {1431, Handler::NoAction, 0},
    };
    // ASSERT_TRUE returns from the whole test function, so the first id without a route stops all
    // later cases. handlerName is streamed so that a wrong handler shows up by its readable name.
    for (const Case& c : cases) {
        auto r = routeOf(c.command);
        ASSERT_TRUE(r) << c.command;
        EXPECT_EQ(c.handler, r->handler) << c.command << " " << handlerName(r->handler);
        EXPECT_EQ(c.operation, r->operation) << c.command;
    }
    // 2534 is one past 2533, which does route to RecentItem, so this checks that the table does
    // not answer a neighbouring id. Zero must not be routed either.
    EXPECT_FALSE(routeOf(2534));
    EXPECT_FALSE(routeOf(0));
    EXPECT_STREQ("NoAction", handlerName(Handler::NoAction));
}

TEST(CommandRoutes, MenuEnablingRules) {
    // These masks are the option bits the cases depend on: flash sets bits 4 and 5, gal sets bit 7
    // and nand sets bit 4. The "gal program (bit 7)" case ties bit 7 to Program being disabled.
    constexpr uint32_t noProgram = 1u << 7, erasable = 1u << 4, readId = 1u << 5;
    // Fields not named in a designated initializer keep their default member values, so each
    // device kind differs from the others only in what is written here.
    MenuFacts flash{.protocol = 3, .deviceClass = 1, .options = erasable | readId};
    MenuFacts logic{.protocol = 0, .deviceClass = 5};
    MenuFacts sram{.protocol = 40, .deviceClass = 4};
    MenuFacts gal{.protocol = 51, .deviceClass = 3, .options = noProgram};
    MenuFacts nand{.protocol = 45, .deviceClass = 6, .options = erasable};
    MenuFacts video{.protocol = 50, .deviceClass = 8};
    // Each variant copies flash and changes exactly one field. A result that differs from the
    // matching flash case can therefore be laid on that one field.
    MenuFacts configTab = flash;
    configTab.configTabCurrent = true;
    MenuFacts withBlock = flash;
    withBlock.blockDefined = true;
    MenuFacts project = flash;
    project.projectOpen = true;
    MenuFacts older = flash;
    older.firmwareOlder = true;
    MenuFacts tv = flash;
    tv.programmerModel = 6;

    // Case holds the facts by reference. All the referenced MenuFacts are locals of this test, so
    // they outlive the cases array.
    struct Case {
        const char* what;
        const MenuFacts& f;
        uint32_t command;
        bool enabled;
    } cases[] = {
        {"flash read", flash, cmd::Read, true},
        {"flash program", flash, cmd::Program, true},
        {"flash test", flash, cmd::Testing, false},
        {"flash erase", flash, cmd::Erase, true},
        {"flash read id", flash, cmd::ReadId, true},
        {"flash multi", flash, cmd::MultiProgramming, true},
        {"flash copy without block", flash, cmd::Copy, false},
        {"flash copy with block", withBlock, cmd::Copy, true},
        {"flash paste", flash, cmd::Paste, true},
        {"paste on the configuration tab", configTab, cmd::Paste, false},
        {"goto on the configuration tab", configTab, cmd::GoTo, false},
        {"logic read", logic, cmd::Read, false},
        {"logic verify", logic, cmd::Verify, false},
        {"logic blank", logic, cmd::BlankCheck, false},
        {"logic test", logic, cmd::Testing, true},
        {"logic multi", logic, cmd::MultiProgramming, false},
        {"sram test", sram, cmd::Testing, true},
        {"sram multi", sram, cmd::MultiProgramming, false},
        {"gal program (bit 7)", gal, cmd::Program, false},
        {"gal read", gal, cmd::Read, true},
        {"gal find", gal, cmd::Find, false},
        {"gal erase", gal, cmd::Erase, false},
        {"nand fill", nand, cmd::FillSwap, false},
        {"nand bad blocks", nand, cmd::NandBadBlockCheck, true},
        {"flash bad blocks", flash, cmd::NandBadBlockCheck, false},
        {"video multi", video, cmd::MultiProgramming, false},
        {"close without project", flash, cmd::CloseProject, false},
        {"close with project", project, cmd::CloseProject, true},
        {"attributes with project", project, cmd::ProjectAttributes, true},
        {"password without project", flash, cmd::ChangePassword, false},
        {"reflash up to date", flash, cmd::FirmwareRefresh, false},
        {"reflash older", older, cmd::FirmwareRefresh, true},
        {"tv tools model 8", flash, cmd::TvTools, false},
        {"tv tools model 6", tv, cmd::TvTools, true},
        {"load always", logic, cmd::LoadFile, true},
        {"save always", nand, cmd::SaveFile, true},
    };
    // The case's description is streamed with each check, so a failure names the rule that broke
    // rather than a bare command id.
    for (const Case& c : cases) EXPECT_EQ(c.enabled, commandEnabled(c.command, c.f)) << c.what;
}

}  // namespace
}  // namespace brenvo::app
