/*
 * Turns the programmer's 32-byte error reports into fields and back, and gives each report a
 * printable name and log line. A 64-entry name table is built at compile time: every code first
 * gets empty names, then each row of kNamed overwrites its slot, so errorNames, name and text all
 * read the same table.
 */
#include "link/error_report.h"

#include <array>

#include <fmt/format.h>

#include "common/le.h"

namespace brenvo::link {

namespace {
// The names keep the padding of the programmer's own table so that reports
// line up in the log.
constexpr ErrorName kNamed[] = {
    {0, "SYS_OK                  ", "系统正常                "},
    {1, "ADC_ERROR               ", "模数转换错误            "},
    {2, "FPGA_INIT_ERROR         ", "FPGA初始化错误          "},
    {3, "FPGA_DONE_ERROR         ", "FPGA配置完成错误        "},
    {4, "HSPI_SEND_DATA_CRC_ERROR", "HSPI发送数据校验错误    "},
    {5, "HSPI_REV_DATA_CRC_ERROR ", "HSPI接收数据校验错误    "},
    {6, "HSPI_FIFO_OV_ERROR      ", "HSPI缓冲溢出错误        "},
    {7, "FPGA_VERIFY_DATA_ERROR  ", "FPGA校验数据错误        "},
    {8, "FPGA_TIME_OUT           ", "FPGA超时                "},
    {9, "PROG_TIME_OUT           ", "编程超时                "},
};

constexpr std::array<ErrorName, kErrorNameCount> makeTable() {
    std::array<ErrorName, kErrorNameCount> t{};
    for (size_t i = 0; i < kErrorNameCount; ++i) t[i] = {uint8_t(i), "", ""};
    // Each named row lands at the index of its own code, and a code listed twice keeps the later
    // row.
    for (const auto& n : kNamed) t[n.code] = n;
    return t;
}
constexpr auto kTable = makeTable();
}  // namespace

std::span<const ErrorName> errorNames() { return kTable; }

ErrorReport ErrorReport::decode(std::span<const uint8_t> b) {
    ErrorReport r;
    r.code = b[report::Code] & report::kCodeMask;
    r.address = le::get32(b, report::Address);
    r.detail1 = le::get16(b, report::Detail1);
    r.detail2 = le::get16(b, report::Detail2);
    return r;
}

ErrorReportBytes ErrorReport::encode() const {
    ErrorReportBytes b{};
    b[report::Code] = code & report::kCodeMask;
    le::put32(b, report::Address, address);
    le::put16(b, report::Detail1, detail1);
    le::put16(b, report::Detail2, detail2);
    return b;
}

std::string ErrorReport::name(int language) const {
    const auto& n = kTable[code & report::kCodeMask];
    // Language 0 picks the Chinese column and any other value the English one; an unnamed code
    // gives an empty name.
    return language == 0 ? n.zh : n.en;
}

// Code 8 at address 0x1234 with details 5 and 0 reads as the padded "FPGA_TIME_OUT" followed by "
// Addr: 0x00001234  Code: 5 - 0".
std::string ErrorReport::text(int language) const {
    return fmt::format("{}  Addr: 0x{:08X}  Code: {} - {}", name(language), address, detail1, detail2);
}

}  // namespace brenvo::link
