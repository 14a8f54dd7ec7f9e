/*
 * Holds the fixed layout tables for each chip family whose configuration lives in bytes, plus the
 * helpers that read them. Each ConfigKind maps to a list of family rows. Each row names its fields
 * (byte offset, width, default, compare mask and bit names, highest bit first), and some rows add
 * list choices or sector start addresses. configFamily picks one row by index and falls back to
 * row 0. bitName, settingKey and ConfigChoice::selected turn the bit-name strings and option lists
 * into per-bit names, command-line keys and the option a byte holds.
 */
#include "engine/config_families.h"

#include <cctype>
#include <iterator>
#include <sstream>

namespace brenvo::engine {

using catalog::ConfigKind;

// The bit-name string is split on '|' when it has one, so that names may hold spaces, and on
// whitespace otherwise. Names run from the highest bit down, so bit b is the b-th name from the
// end. For kLockBits (eight names), bit 0 gives "LB1" and bit 7 gives "-", which comes back empty.
// A null string, or a b past the name count (bit 14 of a 14-name PIC word), also gives an empty
// name.
std::string ConfigField::bitName(unsigned b) const {
    const std::string all = bits ? bits : "";
    std::vector<std::string> names;
    if (all.find('|') != std::string::npos) {
        std::istringstream in(all);
        for (std::string n; std::getline(in, n, '|');) names.push_back(n);
    } else {
        std::istringstream in(all);
        names.assign(std::istream_iterator<std::string>(in), std::istream_iterator<std::string>());
    }
    if (b >= names.size()) return {};
    // Counts from the end of the list: with 14 names, bit 13 is names[0] and bit 0 is names[13].
    const std::string& n = names[names.size() - 1 - b];
    return n == "-" ? std::string() : n;
}

// Cuts the name at its first ':' (keeping the whole name when there is none), lowercases it and
// turns each space into '-'. "B2:encryption logic enable" becomes "b2"; "Enable Clock Double"
// becomes "enable-clock-double".
std::string settingKey(const std::string& name) {
    std::string k = name.substr(0, name.find(':'));
    for (auto& c : k) c = c == ' ' ? '-' : char(std::tolower(static_cast<unsigned char>(c)));
    return k;
}

// Only the bits under mask are compared, so other settings sharing the byte do not disturb the
// match. The first matching option wins, and -1 means none matches. With mask 0x0C, a byte of 0x28
// matches "Upper 1/2" (0x08) at index 2. Under the protect-register mask 0xFF, any byte other than
// 0 or 1 gives -1.
int ConfigChoice::selected(uint8_t byte) const {
    for (size_t i = 0; i < options.size(); ++i)
        if ((options[i].value & mask) == (byte & mask)) return int(i);
    return -1;
}

namespace {

// --- AVR: fuse bytes 0..2, the lock byte at 64 --------------------------------------------
// Defaults are the datasheets' factory values with unused bits read as 1.

constexpr Msg kLow{"熔丝低字节", "Fuse Low Byte"}, kHigh{"熔丝高字节", "Fuse High Byte"},
    kExt{"扩展熔丝字节", "Extended Fuse Byte"}, kLock{"加密位字节", "Lock Bit Byte"};
// Names run from bit 7 down to bit 0; the two leading "-" are bits 7 and 6, which the 0x3F compare
// mask of AVR_LOCK leaves out.
constexpr const char* kLockBits = "- - BLB12 BLB11 BLB02 BLB01 LB2 LB1";
// Matches cfgbyte::Lock, keeping the lock byte apart from the fuse bytes at 0..2 that the family
// counts cover.
constexpr uint8_t kLockOffset = 64;

// The shared lock field: key "lock", offset 64, one byte wide, default 0xFF, and compare mask 0x3F
// over BLB12..LB1.
#define AVR_LOCK {"lock", kLock, kLockOffset, 1, 0xFF, 0x3F, kLockBits, true, 0, false}

// These bit-name strings are reused by several tables; each lists eight names, bit 7 first.
constexpr const char* kLowCkdiv = "CKDIV8 CKOUT SUT1 SUT0 CKSEL3 CKSEL2 CKSEL1 CKSEL0";
constexpr const char* kLowBod = "BODLEVEL BODEN SUT1 SUT0 CKSEL3 CKSEL2 CKSEL1 CKSEL0";
constexpr const char* kHighJtag = "OCDEN JTAGEN SPIEN WDTON EESAVE BOOTSZ1 BOOTSZ0 BOOTRST";
constexpr const char* kHighJtagCkopt = "OCDEN JTAGEN SPIEN CKOPT EESAVE BOOTSZ1 BOOTSZ0 BOOTRST";
constexpr const char* kHighDw = "RSTDISBL DWEN SPIEN WDTON EESAVE BODLEVEL2 BODLEVEL1 BODLEVEL0";
constexpr const char* kExtBod = "- - - - - BODLEVEL2 BODLEVEL1 BODLEVEL0";
constexpr const char* kExtSelfprg = "- - - - - - - SELFPRGEN";

// Entries read as key, caption, byte offset, width in bytes, default, compare mask and bit names.
// The high default 0x99 (1001 1001) leaves JTAGEN, SPIEN, BOOTSZ1 and BOOTSZ0 at 0. The extended
// mask 0x07 compares only BODLEVEL2..0.
constexpr ConfigField kMegaJtag[] = {
    {"low", kLow, 0, 1, 0x62, 0xFF, kLowCkdiv}, {"high", kHigh, 1, 1, 0x99, 0xFF, kHighJtag},
    {"extended", kExt, 2, 1, 0xFF, 0x07, kExtBod}, AVR_LOCK};
// The extended mask 0x01 compares only SELFPRGEN, the one named bit.
constexpr ConfigField kMega48[] = {
    {"low", kLow, 0, 1, 0x62, 0xFF, kLowCkdiv}, {"high", kHigh, 1, 1, 0xDF, 0xFF, kHighDw},
    {"extended", kExt, 2, 1, 0xFF, 0x01, kExtSelfprg}, AVR_LOCK};
// The extended default 0xF9 sets BOOTSZ1, BOOTSZ0 and BOOTRST to 0, 0, 1 and the five unused upper
// bits to 1.
constexpr ConfigField kMega168[] = {
    {"low", kLow, 0, 1, 0x62, 0xFF, kLowCkdiv}, {"high", kHigh, 1, 1, 0xDF, 0xFF, kHighDw},
    {"extended", kExt, 2, 1, 0xF9, 0x07, "- - - - - BOOTSZ1 BOOTSZ0 BOOTRST"}, AVR_LOCK};
constexpr ConfigField kMega328[] = {
    {"low", kLow, 0, 1, 0x62, 0xFF, kLowCkdiv},
    {"high", kHigh, 1, 1, 0xD9, 0xFF, "RSTDISBL DWEN SPIEN WDTON EESAVE BOOTSZ1 BOOTSZ0 BOOTRST"},
    {"extended", kExt, 2, 1, 0xFF, 0x07, kExtBod}, AVR_LOCK};
// There is no extended byte here, so this family's row counts are 2, not 3.
constexpr ConfigField kMega8[] = {
    {"low", kLow, 0, 1, 0xE1, 0xFF, kLowBod},
    {"high", kHigh, 1, 1, 0xD9, 0xFF, "RSTDISBL WDTON SPIEN CKOPT EESAVE BOOTSZ1 BOOTSZ0 BOOTRST"}, AVR_LOCK};
constexpr ConfigField kMega16[] = {
    {"low", kLow, 0, 1, 0xE1, 0xFF, kLowBod}, {"high", kHigh, 1, 1, 0x99, 0xFF, kHighJtagCkopt}, AVR_LOCK};
// The extended default 0xFD leaves M103C (bit 1) at 0 and WDTON at 1; mask 0x03 covers just these
// two bits.
constexpr ConfigField kMega128[] = {
    {"low", kLow, 0, 1, 0xE1, 0xFF, kLowBod}, {"high", kHigh, 1, 1, 0x99, 0xFF, kHighJtagCkopt},
    {"extended", kExt, 2, 1, 0xFD, 0x03, "- - - - - - M103C WDTON"}, AVR_LOCK};
// Only two bytes; the high mask 0x1F stops at the five named bits.
constexpr ConfigField kTiny13[] = {
    {"low", kLow, 0, 1, 0x6A, 0xFF, "SPIEN EESAVE WDTON CKDIV8 SUT1 SUT0 CKSEL1 CKSEL0"},
    {"high", kHigh, 1, 1, 0xFF, 0x1F, "- - - SELFPRGEN DWEN BODLEVEL1 BODLEVEL0 RSTDISBL"}, AVR_LOCK};
constexpr ConfigField kTinyDw[] = {
    {"low", kLow, 0, 1, 0x62, 0xFF, kLowCkdiv}, {"high", kHigh, 1, 1, 0xDF, 0xFF, kHighDw},
    {"extended", kExt, 2, 1, 0xFF, 0x01, kExtSelfprg}, AVR_LOCK};
constexpr ConfigField kTiny2313[] = {
    {"low", kLow, 0, 1, 0x64, 0xFF, kLowCkdiv},
    {"high", kHigh, 1, 1, 0xDF, 0xFF, "DWEN EESAVE SPIEN WDTON BODLEVEL2 BODLEVEL1 BODLEVEL0 RSTDISBL"},
    {"extended", kExt, 2, 1, 0xFF, 0x01, kExtSelfprg}, AVR_LOCK};
constexpr ConfigField kTiny26[] = {
    {"low", kLow, 0, 1, 0xE1, 0xFF, "PLLCK CKOPT SUT1 SUT0 CKSEL3 CKSEL2 CKSEL1 CKSEL0"},
    {"high", kHigh, 1, 1, 0xF7, 0x1F, "- - - RSTDISBL SPIEN EESAVE BODLEVEL BODEN"}, AVR_LOCK};
#undef AVR_LOCK

// Rows of one kind, picked by index in configFamily. The two counts match the fuse bytes from
// offset 0 (3 with an extended byte, 2 without) and leave the lock byte at 64 out.
constexpr ConfigFamily kAvr[] = {
    {"ATmega (JTAG, three fuse bytes)", kMegaJtag, 3, 3},
    {"ATmega48", kMega48, 3, 3},
    {"ATmega88/168", kMega168, 3, 3},
    {"ATmega328/328P", kMega328, 3, 3},
    {"ATmega8/8515/8535", kMega8, 2, 2},
    {"ATmega16/32", kMega16, 2, 2},
    {"ATmega64/128", kMega128, 3, 3},
    {"ATtiny13", kTiny13, 2, 2},
    {"ATtiny (debugWIRE, three fuse bytes)", kTinyDw, 3, 3},
    {"ATtiny2313/4313", kTiny2313, 3, 3},
    {"ATtiny26", kTiny26, 2, 2},
};

// --- PIC 14-bit cores: configuration word(s) at 0, user-ID words at 32 ----------------------
// An erased configuration word reads 0x3FFF; unimplemented bits read 1.

constexpr Msg kConfigWord{"配置字", "CONFIGURATION WORD"}, kConfigWord2{"配置字 2", "CONFIGURATION WORD 2"},
    kUserId{"用户ID字", "USER ID WORD"};
// User-ID word n sits at offset 32 + 2n, so id0..id3 fill bytes 32..39. Default and mask are both
// v, which covers every implemented bit.
#define PIC_ID(n, v) {"id" #n, kUserId, uint8_t(32 + 2 * (n)), 2, v, v, nullptr, false, 0, false}
#define PIC14_IDS PIC_ID(0, 0x3FFF), PIC_ID(1, 0x3FFF), PIC_ID(2, 0x3FFF), PIC_ID(3, 0x3FFF)

// Mask 0x21FF keeps CP (bit 13) and bits 8..0, dropping the four "-" bits 12..9 of the 14-name
// string.
constexpr ConfigField kPic628[] = {
    {"config", kConfigWord, 0, 2, 0x3FFF, 0x21FF,
     "CP - - - - CPD LVP BOREN MCLRE FOSC2 PWRTE WDTE FOSC1 FOSC0"}, PIC14_IDS};
// Mask 0x2FCF keeps CP, DEBUG through CPD, LVP, BOREN, and PWRTE through FOSC0; bits 12, 5 and 4
// are "-" and are left out.
constexpr ConfigField kPic877[] = {
    {"config", kConfigWord, 0, 2, 0x3FFF, 0x2FCF,
     "CP - DEBUG WRT1 WRT0 CPD LVP BOREN - - PWRTE WDTE FOSC1 FOSC0"}, PIC14_IDS};
constexpr ConfigField kPic675[] = {
    {"config", kConfigWord, 0, 2, 0x3FFF, 0x31FF,
     "BG1 BG0 - - - CPD CP BOREN MCLRE PWRTE WDTE FOSC2 FOSC1 FOSC0"}, PIC14_IDS};
constexpr ConfigField kPic683[] = {
    {"config", kConfigWord, 0, 2, 0x3FFF, 0x0FFF,
     "- - FCMEN IESO BOREN1 BOREN0 CPD CP MCLRE PWRTE WDTE FOSC2 FOSC1 FOSC0"}, PIC14_IDS};
// A second word at offset 2; its mask 0x0700 holds WRT1, WRT0 and BOR4V, which are bits 10..8.
constexpr ConfigField kPic887[] = {
    {"config", kConfigWord, 0, 2, 0x3FFF, 0x3FFF,
     "DEBUG LVP FCMEN IESO BOREN1 BOREN0 CPD CP MCLRE PWRTE WDTE FOSC2 FOSC1 FOSC0"},
    {"config2", kConfigWord2, 2, 2, 0x3FFF, 0x0700, "- - - WRT1 WRT0 BOR4V - - - - - - - -"}, PIC14_IDS};
constexpr ConfigField kPic88[] = {
    {"config", kConfigWord, 0, 2, 0x3FFF, 0x3FFF,
     "CP CCPMX DEBUG WRT1 WRT0 CPD LVP BOREN MCLRE FOSC2 PWRTE WDTE FOSC1 FOSC0"},
    {"config2", kConfigWord2, 2, 2, 0x3FFF, 0x0003, "- - - - - - - - - - - - IESO FCMEN"}, PIC14_IDS};

// Counts here equal the number of configuration words (1 or 2), not their bytes: kPic628 has one
// 2-byte word and its count is 1.
constexpr ConfigFamily kPic14[] = {
    {"PIC16F62x/84A", kPic628, 1, 1},
    {"PIC16F87x", kPic877, 1, 1},
    {"PIC12F629/675, PIC16F630/676", kPic675, 1, 1},
    {"PIC12F683, PIC16F68x/69x", kPic683, 1, 1},
    {"PIC16F88x", kPic887, 2, 2},
    {"PIC16F87/88", kPic88, 2, 2},
};

// --- PIC 12-bit cores: one configuration word ---------------------------------------------------

#define PIC12_IDS PIC_ID(0, 0x0FFF), PIC_ID(1, 0x0FFF), PIC_ID(2, 0x0FFF), PIC_ID(3, 0x0FFF)
// On 12-bit cores, erased words and user IDs are 0x0FFF. Mask 0x001F covers the five named low
// bits, MCLRE down to IOSCFS.
constexpr ConfigField kPic10[] = {
    {"config", kConfigWord, 0, 2, 0x0FFF, 0x001F, "- - - - - - - MCLRE CP WDTE MCPU IOSCFS"}, PIC12_IDS};
constexpr ConfigField kPic508[] = {
    {"config", kConfigWord, 0, 2, 0x0FFF, 0x001F, "- - - - - - - MCLRE CP WDTE FOSC1 FOSC0"}, PIC12_IDS};
constexpr ConfigField kPic54[] = {
    {"config", kConfigWord, 0, 2, 0x0FFF, 0x000F, "- - - - - - - - CP WDTE FOSC1 FOSC0"}, PIC12_IDS};
constexpr ConfigField kPic505[] = {
    {"config", kConfigWord, 0, 2, 0x0FFF, 0x003F, "- - - - - - MCLRE CP WDTE FOSC2 FOSC1 FOSC0"}, PIC12_IDS};
#undef PIC_ID

constexpr ConfigFamily kPic12[] = {
    {"PIC10F2xx", kPic10, 1, 1},
    {"PIC12F508/509", kPic508, 1, 1},
    {"PIC16F54/57/59", kPic54, 1, 1},
    {"PIC16F505/506, PIC12F510", kPic505, 1, 1},
};

// --- PIC18: CONFIG1L..CONFIG7H as bytes 0..13 ---------------------------------------------------
// Unimplemented bits read 0 on these parts; the values are the datasheets'
// unprogrammed ones.

constexpr Msg kCfg[14] = {{"CONFIG1L", "CONFIG1L"}, {"CONFIG1H", "CONFIG1H"}, {"CONFIG2L", "CONFIG2L"},
                          {"CONFIG2H", "CONFIG2H"}, {"CONFIG3L", "CONFIG3L"}, {"CONFIG3H", "CONFIG3H"},
                          {"CONFIG4L", "CONFIG4L"}, {"CONFIG4H", "CONFIG4H"}, {"CONFIG5L", "CONFIG5L"},
                          {"CONFIG5H", "CONFIG5H"}, {"CONFIG6L", "CONFIG6L"}, {"CONFIG6H", "CONFIG6H"},
                          {"CONFIG7L", "CONFIG7L"}, {"CONFIG7H", "CONFIG7H"}};
// Bytes 7..13 are the same in every PIC18 table here. The code-protect, write-protect and
// table-read bits default to 1 and are all compared, while CONFIG4H has no named bit (default and
// mask 0).
#define PIC18_TAIL                                                                        \
    {"config4h", kCfg[7], 7, 1, 0x00, 0x00, "- - - - - - - -"},                             \
    {"config5l", kCfg[8], 8, 1, 0x0F, 0x0F, "- - - - CP3 CP2 CP1 CP0"},                   \
    {"config5h", kCfg[9], 9, 1, 0xC0, 0xC0, "CPD CPB - - - - - -"},                       \
    {"config6l", kCfg[10], 10, 1, 0x0F, 0x0F, "- - - - WRT3 WRT2 WRT1 WRT0"},             \
    {"config6h", kCfg[11], 11, 1, 0xE0, 0xE0, "WRTD WRTB WRTC - - - - -"},                \
    {"config7l", kCfg[12], 12, 1, 0x0F, 0x0F, "- - - - EBTR3 EBTR2 EBTR1 EBTR0"},         \
    {"config7h", kCfg[13], 13, 1, 0x40, 0x40, "- EBTRB - - - - - -"}
// A byte with no implemented bit: default and mask are 0, so it never mismatches. Every bit name
// is "-", which bitName returns as empty.
#define PIC18_NONE(n, key) {key, kCfg[n], n, 1, 0x00, 0x00, "- - - - - - - -"}

// Bytes 0..13 appear in order, CONFIG1L first; the config1h mask 0xCF leaves out the two "-" bits
// 5 and 4.
constexpr ConfigField kPic4520[] = {
    PIC18_NONE(0, "config1l"),
    {"config1h", kCfg[1], 1, 1, 0x07, 0xCF, "IESO FCMEN - - FOSC3 FOSC2 FOSC1 FOSC0"},
    {"config2l", kCfg[2], 2, 1, 0x1F, 0x1F, "- - - BORV1 BORV0 BOREN1 BOREN0 PWRTEN"},
    {"config2h", kCfg[3], 3, 1, 0x1F, 0x1F, "- - - WDTPS3 WDTPS2 WDTPS1 WDTPS0 WDTEN"},
    PIC18_NONE(4, "config3l"),
    {"config3h", kCfg[5], 5, 1, 0x83, 0x87, "MCLRE - - - - LPT1OSC PBADEN CCP2MX"},
    {"config4l", kCfg[6], 6, 1, 0x85, 0xC5, "DEBUG XINST - - - LVP - STVREN"},
    PIC18_TAIL};
constexpr ConfigField kPic452[] = {
    PIC18_NONE(0, "config1l"),
    {"config1h", kCfg[1], 1, 1, 0x27, 0x27, "- - OSCSEN - - FOSC2 FOSC1 FOSC0"},
    {"config2l", kCfg[2], 2, 1, 0x0F, 0x0F, "- - - - BORV1 BORV0 BOREN PWRTEN"},
    {"config2h", kCfg[3], 3, 1, 0x0F, 0x0F, "- - - - WDTPS2 WDTPS1 WDTPS0 WDTEN"},
    PIC18_NONE(4, "config3l"),
    {"config3h", kCfg[5], 5, 1, 0x01, 0x01, "- - - - - - - CCP2MX"},
    {"config4l", kCfg[6], 6, 1, 0x85, 0x85, "DEBUG - - - - LVP - STVREN"},
    PIC18_TAIL};
// Unlike the other tables, CONFIG1L here carries USB and PLL divider bits, with default 0x00 under
// mask 0x3F.
constexpr ConfigField kPic4550[] = {
    {"config1l", kCfg[0], 0, 1, 0x00, 0x3F, "- - USBDIV CPUDIV1 CPUDIV0 PLLDIV2 PLLDIV1 PLLDIV0"},
    {"config1h", kCfg[1], 1, 1, 0x05, 0xCF, "IESO FCMEN - - FOSC3 FOSC2 FOSC1 FOSC0"},
    {"config2l", kCfg[2], 2, 1, 0x1F, 0x3F, "- - VREGEN BORV1 BORV0 BOREN1 BOREN0 PWRTEN"},
    {"config2h", kCfg[3], 3, 1, 0x1F, 0x1F, "- - - WDTPS3 WDTPS2 WDTPS1 WDTPS0 WDTEN"},
    PIC18_NONE(4, "config3l"),
    {"config3h", kCfg[5], 5, 1, 0x83, 0x87, "MCLRE - - - - LPT1OSC PBADEN CCP2MX"},
    {"config4l", kCfg[6], 6, 1, 0x85, 0xE5, "DEBUG XINST ICPRT - - LVP - STVREN"},
    PIC18_TAIL};
constexpr ConfigField kPicK20[] = {
    PIC18_NONE(0, "config1l"),
    {"config1h", kCfg[1], 1, 1, 0x07, 0xCF, "IESO FCMEN - - FOSC3 FOSC2 FOSC1 FOSC0"},
    {"config2l", kCfg[2], 2, 1, 0x1F, 0x1F, "- - - BORV1 BORV0 BOREN1 BOREN0 PWRTEN"},
    {"config2h", kCfg[3], 3, 1, 0x1F, 0x1F, "- - - WDTPS3 WDTPS2 WDTPS1 WDTPS0 WDTEN"},
    PIC18_NONE(4, "config3l"),
    {"config3h", kCfg[5], 5, 1, 0x8B, 0x8F, "MCLRE - - - HFOFST LPT1OSC PBADEN CCP2MX"},
    {"config4l", kCfg[6], 6, 1, 0x85, 0xC5, "DEBUG XINST - - - LVP - STVREN"},
    PIC18_TAIL};
constexpr ConfigField kPicK22[] = {
    PIC18_NONE(0, "config1l"),
    {"config1h", kCfg[1], 1, 1, 0x25, 0xFF, "IESO FCMEN PRICLKEN PLLCFG FOSC3 FOSC2 FOSC1 FOSC0"},
    {"config2l", kCfg[2], 2, 1, 0x1F, 0x1F, "- - - BORV1 BORV0 BOREN1 BOREN0 PWRTEN"},
    {"config2h", kCfg[3], 3, 1, 0x3F, 0x3F, "- - WDTPS3 WDTPS2 WDTPS1 WDTPS0 WDTEN1 WDTEN0"},
    PIC18_NONE(4, "config3l"),
    {"config3h", kCfg[5], 5, 1, 0xBF, 0xBF, "MCLRE - P2BMX T3CMX HFOFST CCP3MX PBADEN CCP2MX"},
    {"config4l", kCfg[6], 6, 1, 0x85, 0xC5, "DEBUG XINST - - - LVP - STVREN"},
    PIC18_TAIL};
#undef PIC18_TAIL
#undef PIC18_NONE

// Each table holds 14 single-byte fields, so both counts are 14.
constexpr ConfigFamily kPic18[] = {
    {"PIC18F2420..4620, PIC18F1220..4320", kPic4520, 14, 14},
    {"PIC18F242..452", kPic452, 14, 14},
    {"PIC18F2455..4550", kPic4550, 14, 14},
    {"PIC18FxxK20", kPicK20, 14, 14},
    {"PIC18FxxK22", kPicK22, 14, 14},
};

// --- MCS-51: one configuration byte, lock bits at 64 ---------------------------------------------

constexpr ConfigField kMcs51[] = {
    {"config", {"配置字节", "Config Byte"}, 0, 1, 0x00, 0xFF, "- - - - - - - -", false},
    {"lock", {"加密字节", "Lock Byte"}, kLockOffset, 1, 0x00, 0x07, "- - - - - LB3 LB2 LB1", false, 0, false}};
// One row: configuration byte 0 is compared whole (mask 0xFF, default 0), and LB3..LB1 are
// compared under mask 0x07 in the lock byte at 64.
constexpr ConfigFamily kMcs51Rows[] = {{"MCS-51", kMcs51, 1, 1}};

// --- 25-series status registers (ticked = 1) -----------------------------------------------------
// BUSY, WEL and SUS are what the chip is doing, not settings: never compared
// or edited.

constexpr ConfigField kWinbondSr[] = {
    {"status1", {"状态寄存器 1", "Status Register 1"}, 0, 1, 0x00, 0xFC, "SRP0 SEC TB BP2 BP1 BP0 WEL BUSY", false},
    {"status2", {"状态寄存器 2", "Status Register 2"}, 1, 1, 0x00, 0x7B, "SUS CMP LB3 LB2 LB1 - QE SRP1", false}};
// Mask 0xBC keeps SRWD and BP3..BP0, dropping the "-" bit 6 along with WEL and WIP.
constexpr ConfigField kSingleSr[] = {
    {"status1", {"状态寄存器", "Status Register"}, 0, 1, 0x00, 0xBC, "SRWD - BP3 BP2 BP1 BP0 WEL WIP", false}};
// The two-register row covers bytes 0 and 1. The status1 mask 0xFC drops WEL and BUSY, and the
// status2 mask 0x7B drops SUS and the unused bit 2.
constexpr ConfigFamily kStatus[] = {
    {"25-series, two status registers (SRP, SEC, TB, BP2..0, CMP, LB3..1, QE)", kWinbondSr, 2, 2},
    {"25-series, one status register (SRWD, BP3..0)", kSingleSr, 1, 1},
};


// --- Classic AVR: one fuse byte, the lock byte at 64 ----------------------------------------------
// Factory values: SPIEN programmed, the clock choice the datasheet ships.

constexpr Msg kFuseByte{"熔丝位字节", "Fuse Bit Byte"};
// The classic lock byte at 64 compares only LB2 and LB1 (mask 0x03).
#define AVR1_LOCK {"lock", kLock, kLockOffset, 1, 0xFF, 0x03, "- - - - - - LB2 LB1", true, 0, false}
constexpr ConfigField kTiny12[] = {
    {"fuse", kFuseByte, 0, 1, 0xD2, 0xFF, "BODLEVEL BODEN SPIEN RSTDISBL CKSEL3 CKSEL2 CKSEL1 CKSEL0"}, AVR1_LOCK};
// Mask 0xF3 skips the two "-" bits 3 and 2.
constexpr ConfigField kTiny15[] = {
    {"fuse", kFuseByte, 0, 1, 0xDC, 0xF3, "BODLEVEL BODEN SPIEN RSTDISBL - - CKSEL1 CKSEL0"}, AVR1_LOCK};
constexpr ConfigField kS4433[] = {
    {"fuse", kFuseByte, 0, 1, 0xDA, 0x3F, "- - SPIEN BODLEVEL BODEN CKSEL2 CKSEL1 CKSEL0"}, AVR1_LOCK};
// Mask 0x21 compares SPIEN (bit 5) and FSTRT (bit 0), the only named bits; the AT90S1200 row below
// does the same with RCEN.
constexpr ConfigField kS8515[] = {{"fuse", kFuseByte, 0, 1, 0xDF, 0x21, "- - SPIEN - - - - FSTRT"}, AVR1_LOCK};
constexpr ConfigField kS1200[] = {{"fuse", kFuseByte, 0, 1, 0xDF, 0x21, "- - SPIEN - - - - RCEN"}, AVR1_LOCK};
#undef AVR1_LOCK

constexpr ConfigFamily kAvr1[] = {
    {"ATtiny12", kTiny12, 1, 1},
    {"ATtiny15", kTiny15, 1, 1},
    {"AT90S2333/4433", kS4433, 1, 1},
    {"AT90S2313/4414/8515/4434/8535", kS8515, 1, 1},
    {"AT90S1200", kS1200, 1, 1},
};

// --- 80C51 with a clock-double bit and three security bits (ticked = 1) -------------------------
// A new part runs in 12-clock mode with no security bit set.

constexpr ConfigField kClockDouble[] = {
    {"config", {"配置字节", "Config Byte"}, 0, 1, 0x00, 0x01, "-|-|-|-|-|-|-|Enable Clock Double", false, 0, true,
     7082, true},
    {"lock", {"加密字节", "Lock Byte"}, kLockOffset, 1, 0x00, 0x07, "- - - - - LB3 LB2 LB1", false, 0, false, 7074,
     true}};
// The '|' separators let bitName return the spaced name "Enable Clock Double" for bit 0, whose
// setting key is "enable-clock-double". Both bytes default to 0.
constexpr ConfigFamily kClockDoubleRows[] = {{"80C51 with 6-clock mode (P89C51Rx2)", kClockDouble, 1, 1}};

// --- 80C51 security byte (W78E series): bits programmed to 0 --------------------------------------
// Erased, every security bit reads 1. The byte is not compared: a locked part
// does not give it back as written.

constexpr ConfigField kSecurity[] = {
    {"security", {"安全寄存器", "Security Register"}, 0, 1, 0xFF, 0x87,
     "B7:Osillator Control:1/2 gain(Frequency above 24MHZ)|-|-|-|-|B2:encryption logic enable|B1:MOVC inhibit|"
     "B0:Lock bit active",
     true, 0, false, 7074, true}};
// settingKey cuts these names at ':', so the four named bits take the keys "b7", "b2", "b1" and
// "b0". The value 0x87 selects exactly those bits, and the default 0xFF is the erased state.
constexpr ConfigFamily kSecurityRows[] = {{"80C51 security byte (W78E series)", kSecurity, 1, 1}};

// --- Supervisor with SPI EEPROM: status register with block lock and watchdog ---------------------
// The factory leaves no block locked and the watchdog at its longest time-out.

constexpr Msg kStatusValue{"设置状态寄存器", "Set STATUS REGISTER value"};
// The values sit in BL1..BL0 (bits 3..2) and are read through mask 0x0C. All four patterns are
// listed, so selected always finds one for a status byte.
constexpr ConfigOption kBlockLock[] = {
    {"None", 0x00}, {"Upper 1/4", 0x04}, {"Upper 1/2", 0x08}, {"All", 0x0C}};
// WD1..WD0 (bits 5..4) are read under mask 0x30; a status of 0x00 selects "1.4 s", the factory
// time-out.
constexpr ConfigOption kWatchdog[] = {{"1.4 s", 0x00}, {"600 ms", 0x10}, {"200 ms", 0x20}, {"Disabled", 0x30}};
// WPEN is bit 7 alone, so mask 0x80 and these two options cover every byte.
constexpr ConfigOption kWpen[] = {{"Write Reg.Disable WPEN=0", 0x00}, {"Write Reg.Enable WPEN=1", 0x80}};
constexpr Msg kBlockLockCaption{"块保护", "Block Protection"}, kWatchdogCaption{"设置看门狗超时", "Set Watchdog Time-out"},
    kWpenCaption{"状态寄存器写保护", "Status Reg.Write Protection"};
// Each list reads its bits from the same status byte. The WPEN list appears only in the set for
// the parts whose bit names include WPEN.
constexpr ConfigChoice kSupervisorChoices[] = {
    {"protect", kBlockLockCaption, 0, 0x0C, kBlockLock, 0, 7284},
    {"watchdog", kWatchdogCaption, 0, 0x30, kWatchdog, 0, 7314}};
constexpr ConfigChoice kSupervisorWpenChoices[] = {
    {"protect", kBlockLockCaption, 0, 0x0C, kBlockLock, 0, 7284},
    {"wpen", kWpenCaption, 0, 0x80, kWpen, 0, 7304},
    {"watchdog", kWatchdogCaption, 0, 0x30, kWatchdog, 0, 7314}};
// WEL and WIP are what the part is doing: shown, never edited or compared.
constexpr ConfigField kX5045[] = {
    {"status", kStatusValue, 0, 1, 0x00, 0x3C, "- - WD1 WD0 BL1 BL0 WEL WIP", false, 0x3C, true, 7324}};
// Mask 0xBC adds WPEN (bit 7) to the X5045 mask 0x3C; WEL and WIP stay out.
constexpr ConfigField kX5325[] = {
    {"status", kStatusValue, 0, 1, 0x00, 0xBC, "WPEN - WD1 WD0 BL1 BL0 WEL WIP", false, 0xBC, true, 7324}};
// The choice lists go in a later slot of each row, with the slots before them filled by 0 or {}.
constexpr ConfigFamily kSupervisor[] = {
    {"X5043/X5045", kX5045, 1, 1, 0, 0, {}, {}, {}, kSupervisorChoices},
    {"X5323/X5325, X5643/X5645", kX5325, 1, 1, 0, 0, {}, {}, {}, kSupervisorWpenChoices},
};

// --- 80C51 with an ISP area and one lock bit ------------------------------------------------------

constexpr ConfigField kIspPages[] = {
    {"lock", {"加密字节", "Lock Byte"}, kLockOffset, 1, 0x00, 0x01, "-|-|-|-|-|-|-|Locked Bit", false, 0, false, 8085,
     true},
    {"isp-pages", {"配置字节", "Config Byte"}, 0, 1, 0x00, 0xFF, nullptr, false, 0, true, 8086, false, 8,
     "ISP Pages(Value=00H-08H):", {"值必须小于 0x08H!", "The Value must less than 0x08H!"}}};
// The lock byte at 64 compares its one bit. The ISP-pages byte at 0 has no bit names, so bitName
// gives an empty name for each bit.
constexpr ConfigFamily kIspRows[] = {{"80C51 with ISP pages", kIspPages, 1, 1}};

// --- 80C51 with option bytes: settings chosen from lists ------------------------------------------
// Erased option bytes read 0xFF; each list's default is the erased choice.

constexpr ConfigOption kPinFunction[] = {{"RST pin is reset", 0x01}, {"RST pin is I/O", 0x00}};
constexpr ConfigOption kIspEntry[] = {{"ISP entry by pins at power-up", 0x02}, {"ISP entry always", 0x00}};
constexpr ConfigOption kComparator[] = {{"Disable", 0x04}, {"Enable", 0x00}};
constexpr ConfigOption kClockSource[] = {
    {"External crystal", 0x03}, {"External clock", 0x02}, {"Internal RC", 0x01}, {"Internal RC, clock out", 0x00}};
constexpr ConfigOption kBrownOut[] = {{"Disable", 0x04}, {"Enable", 0x00}};
// Whichever byte is passed to selected, an erased 0xFF picks index 0 of every list. For example,
// 0xFF & 0x03 = 3 is "External crystal", and 0xFF & 0x04 = 4 is "Disable".
constexpr ConfigChoice kOptionChoices[] = {
    {"pin-function", {"引脚功能", "Pin Function"}, 0, 0x01, kPinFunction, 0, 8094, true},
    {"isp-entry", {"ISP 进入方式", "ISP Entry Mech."}, 0, 0x02, kIspEntry, 0, 8095, true},
    {"comparator", {"设置运放/比较器", "Set OP/Comparator"}, 0, 0x04, kComparator, 0, 8096, true},
    {"clock", {"时钟源", "Clock Source"}, 1, 0x03, kClockSource, 0, 8097, true},
    {"brown-out", {"掉电检测", "Brown-out Detector"}, 1, 0x04, kBrownOut, 0, 8098, true}};
// Both bytes default to the erased 0xFF; mask 0x07 spans bits 2..0, where every list's values lie.
constexpr ConfigField kOptionBytes[] = {
    {"option0", {"选项字节 0", "Option Byte 0"}, 0, 1, 0xFF, 0x07, "- - - - - - - -", false},
    {"option1", {"选项字节 1", "Option Byte 1"}, 1, 1, 0xFF, 0x07, "- - - - - - - -", false}};
constexpr ConfigFamily kOptionRows[] = {
    {"80C51 option bytes", kOptionBytes, 2, 2, 0, 0, {}, {}, {}, kOptionChoices, {}, false}};

// --- Serial EEPROM with a write-protect boundary register -----------------------------------------
// The address byte and its limit follow the part's size (set at selection).

constexpr ConfigOption kProtectRegister[] = {{"Protection Register Disable", 1}, {"Protection Register Enable", 0}};
// The byte is compared whole (mask 0xFF): 1 selects Disable, 0 selects Enable, and any other value
// makes selected return -1.
constexpr ConfigChoice kProtectRegisterChoices[] = {
    {"protect-register", {"保护寄存器", "Protection Register"}, 0, 0xFF, kProtectRegister, 0, 7425}};
// The boundary address sits at byte 1, with default 0xFF and no bit names.
constexpr ConfigField kProtectAddress[] = {
    {"address", {"保护寄存器地址", "Protect Register Address"}, 1, 1, 0xFF, 0xFF, nullptr, false, 0, true, 7424}};
// Two bytes: the choice byte at 0 and the address byte at 1.
constexpr ConfigFamily kProtectRegisterRows[] = {
    {"Write-protect register", kProtectAddress, 2, 2, 0, 0, {}, {}, {}, kProtectRegisterChoices}};

// --- Flash with write-protect bits per sector ------------------------------------------------------
// A 16-bit word: sector bits from bit 0, then the chip and the boot-sector
// enables; the sector start addresses follow from byte 4. Only the sector
// bits are compared. A new part protects nothing.

constexpr Msg kWriteProtect{"设置保护 (勾选为保护)", "Set Protection (Protected when Checked)"};
// Four sectors and their start addresses fill bytes 0..19, short of the
// user-ID bytes at 32.
constexpr uint32_t kFour64K[] = {0x00000, 0x10000, 0x20000, 0x30000};
// Start addresses step by 0x4000 here and by 0x10000 in kFour64K; the rows size each one as four
// bytes.
constexpr uint32_t kFour16K[] = {0x0000, 0x4000, 0x8000, 0xC000};
// Sixteen '|' names, bit 15 first: bits 3..0 are sectors 3..0, bit 4 is the chip enable and bit 5
// the boot-sector enable. Mask 0x000F compares only the sector bits, and the default 0 protects
// none.
constexpr ConfigField kWp4[] = {
    {"protect", kWriteProtect, 0, 2, 0x0000, 0x000F,
     "-|-|-|-|-|-|-|-|-|-|Boot Sector Write Protect Enable|Chip Write Protect Enable|Write Protect Sector 3|"
     "Write Protect Sector 2|Write Protect Sector 1|Write Protect Sector 0",
     false, 0x003F, true, 9324, true}};
// Both rows share kWp4 and differ only in their start-address table. The count 4 + 4 * 4 = 20 is
// the four bytes before the addresses plus four bytes for each of the four sectors.
constexpr ConfigFamily kWriteProtectRows[] = {
    {"4 sectors of 64 KiB", kWp4, 4 + 4 * 4, 4 + 4 * 4, 0, 0, {}, {}, {}, {}, kFour64K},
    {"4 sectors of 16 KiB", kWp4, 4 + 4 * 4, 4 + 4 * 4, 0, 0, {}, {}, {}, {}, kFour16K},
};

}  // namespace

// Any kind not named in the switch gets an empty span, which configFamily turns into nullptr.
std::span<const ConfigFamily> configFamilies(ConfigKind kind) {
    switch (kind) {
        case ConfigKind::AvrFuses: return kAvr;
        case ConfigKind::Pic14Words: return kPic14;
        case ConfigKind::Pic12Words: return kPic12;
        case ConfigKind::Pic18Bytes: return kPic18;
        case ConfigKind::Mcs51Lock: return kMcs51Rows;
        case ConfigKind::StatusRegister: return kStatus;
        case ConfigKind::FuseAndLock: return kAvr1;
        case ConfigKind::ClockDouble: return kClockDoubleRows;
        case ConfigKind::SecurityByte: return kSecurityRows;
        case ConfigKind::StatusChoices: return kSupervisor;
        case ConfigKind::LockedBit: return kIspRows;
        case ConfigKind::Options: return kOptionRows;
        case ConfigKind::ProtectRegister: return kProtectRegisterRows;
        case ConfigKind::WriteProtectWord: return kWriteProtectRows;
        default: return {};
    }
}

// An out-of-range row falls back to row 0 instead of failing: AvrFuses has 11 rows, so row 11 or
// 40 gives the ATmega JTAG row. The result is null only when the kind has no table.
const ConfigFamily* configFamily(ConfigKind kind, uint32_t row) {
    auto rows = configFamilies(kind);
    if (rows.empty()) return nullptr;
    return &rows[row < rows.size() ? row : 0];
}

}  // namespace brenvo::engine
