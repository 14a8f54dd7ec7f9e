/*
 * Builds the About box texts from a programmer summary. The product and contact lines are always
 * set. The rest takes one of three shapes: no programmer, a run mode other than 1 or 2, or a
 * working programmer that adds its model, device code, firmware version and, in mode 1, a
 * distributor line. Language-dependent strings come from Msg::pick, and one fixed buffer is reused
 * to format each field in turn.
 */
#include "app/programmer_info.h"

#include <cstdio>

#include "app/app_version.h"
#include "common/text.h"

namespace brenvo::app {

namespace {
constexpr Msg kProduct{"Ostrel 通用编程器", "Ostrel Universal Programmer"};
constexpr Msg kContact{"Brenvo：VexloD 编程器的 Linux 主机程序。\n问题与建议请提交到项目的问题列表。",
                       "Brenvo: the Linux host program for VexloD programmers.\nPlease report problems and "
                       "wishes to the project's issue list."};
constexpr Msg kAppVer{"软件版本: ", "App Software Ver: "};
constexpr Msg kFwVer{"固件版本: ", "Firmware Ver: "};
constexpr Msg kDevCode{"设备代码: ", "DEV Code: "};
constexpr Msg kSerial{"序列号: ", "Serial: "};

}  // namespace

AboutText aboutText(const ProgrammerSummary& p, int lang) {
    AboutText t;
    t.product = kProduct.pick(lang);
    t.contact = kContact.pick(lang);
    const char* app = kAppVer.pick(lang);
    char buf[256];
    if (!p.present) {
        t.model = "MODEL: No Device";
        // With no programmer only the application version is shown, and the device code and
        // distributor stay empty.
        std::snprintf(buf, sizeof buf, "%s%.1d.%.2d       ", app, kVersionMajor, kVersionMinor);
        t.version = buf;
        return t;
    }
    // An unknown run mode marks the version line with '!' and leaves the device code and
    // distributor empty.
    if (p.runMode != 1 && p.runMode != 2) {
        t.model = "MODEL: Error";
        std::snprintf(buf, sizeof buf, "%s%.1d.%.2d        ! ", app, kVersionMajor, kVersionMinor);
        t.version = buf;
        return t;
    }
    std::snprintf(buf, sizeof buf, "MODEL: %s        MFG: %s", p.modelName.c_str(), p.mfgText.c_str());
    t.model = buf;
    t.deviceCode = std::string(kDevCode.pick(lang)) + p.deviceCode + "    " + kSerial.pick(lang) + p.serial;
    if (p.runMode == 1) {
        // Run mode 1 puts the hardware revision before the firmware numbers. For example, revision
        // 3 with firmware 1.5 prints as 03.1.05.
        std::snprintf(buf, sizeof buf, "%s%.1d.%.2d         %s%.2d.%.1d.%.2d ", app, kVersionMajor, kVersionMinor,
                      kFwVer.pick(lang), int(p.hardwareRevision), int(p.firmwareMajor), int(p.firmwareMinor));
        t.version = buf;
        // An error status takes precedence over a distributor text when both are present, and it
        // is printed as two hex digits.
        if (p.distributorError) {
            std::snprintf(buf, sizeof buf, "Error Status: %.2X", unsigned(*p.distributorError));
            t.distributor = buf;
        } else if (p.distributor)
            t.distributor = "Regional Distributor :  " + *p.distributor;
    } else {
        // In the boot loader the firmware version has no hardware revision in front of it.
        std::snprintf(buf, sizeof buf, "%s%.1d.%.2d         %s%.1d.%.2d", app, kVersionMajor, kVersionMinor,
                      kFwVer.pick(lang), int(p.firmwareMajor), int(p.firmwareMinor));
        t.version = buf;
    }
    return t;
}

}  // namespace brenvo::app
