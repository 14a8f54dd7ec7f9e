/*
 * Bilingual message pairs, Chinese first and English second, that the configuration and protection
 * routines log. Texts with {} fields are fmt-style format strings; each pair keeps its fields in
 * the same order in both languages, so one argument list serves either language.
 */
#pragma once
// The texts of the configuration and protection routines. Most are English
// in both languages, as the programmer's own diagnostics; the ones a user
// acts on have their Chinese twins.
#include "common/text.h"

namespace brenvo::engine::txt {

inline constexpr Msg ErrorWord{"错误", "ERROR"};
inline constexpr Msg DataWasEncrypt{"数据已加密, 未校验", "Data was encrypt"};
// The single field takes the count of places that differed.
inline constexpr Msg ConfigMismatches{"失败: {} 处不符", "Failed: {} mismatches"};
inline constexpr Msg SectorGroupOk{"扇区组保护...OK", "Sector Group Protection...OK"};
inline constexpr Msg PasswordOk{"编程密码...OK", "Programming Password...OK"};
inline constexpr Msg LockRegisterOk{"编程锁定寄存器...OK", "Programming Lock Register...OK"};
// Hi_ROM locked at the factory; SecuredLockedNote below is the same register locked by the user.
inline constexpr Msg FactoryLockedNote{"注意: 安全扇区(Hi_ROM)已在出厂时锁定, 不能编程.",
                                       "Note :Factory Locked, Secured Register(Hi_ROM) can't be programming."};
// The field is the number of locked sector groups.
inline constexpr Msg GroupsLockedNote{"注意: {} 个扇区组已锁定, 受保护的数据不能修改.",
                                      "Note : {} Groups be Locked, The Protected data can't be modified."};
inline constexpr Msg SecuredLockedNote{"注意: 安全扇区(Hi_ROM)已被用户锁定, 不能修改.",
                                       "Note :Secured Register(Hi_ROM) Locked by user,it can't be modified."};
// The read variant; PasswordLockedVerify is the verify one, and both say the step was skipped.
inline constexpr Msg PasswordLockedRead{"注意: 密码已锁定, 不能读取密码. 跳过",
                                        "Note :Password has been Locked, Password can't be Read.  Skipped"};
inline constexpr Msg PasswordLockedVerify{"注意: 密码已锁定, 不能校验密码. 跳过",
                                          "Note :Password has been Locked, Password can't be Verify.  Skipped"};
inline constexpr Msg BlockProtectionOk{"块保护...OK", "Block Protection...OK"};
// One twin for reading and one for verifying a protection byte that cannot be read back.
inline constexpr Msg ProtectionByteUnreadable{"注意: 此芯片的保护字节不能读出, 未读取",
                                              "Note: this chip's protection byte cannot be read back; not read"};
inline constexpr Msg ProtectionByteUnverified{"注意: 此芯片的保护字节不能读出, 未校验",
                                              "Note: this chip's protection byte cannot be read back; not verified"};
// All three fields print as eight upper-case hex digits: index 5, buffer 0x1234 and verify 0x1230
// read "Index:0x00000005 Buffer:0x00001234 Verify:0x00001230".
inline constexpr Msg ConfigWordError{"配置字错误!  索引:0x{:08X}   缓冲区:0x{:08X}   校验:0x{:08X}",
                                     "Config WORD ERROR!  Index:0x{:08X}   Buffer:0x{:08X}   Verify:0x{:08X}"};
// Address always eight digits; the data fields take four digits here and two in
// ConfigAddressError8, for 16-bit and 8-bit data.
inline constexpr Msg ConfigAddressError16{"错误!  地址:0x{:08X}   缓冲区数据:0x{:04X}   校验:0x{:04X}",
                                          "ERROR!  Address:0x{:08X}   Buffer Data:0x{:04X}   Verify:0x{:04X}"};
inline constexpr Msg ConfigAddressError8{"错误!  地址:0x{:08X}   缓冲区数据:0x{:02X}   校验:0x{:02X}",
                                         "ERROR!  Address:0x{:08X}   Buffer Data:0x{:02X}   Verify:0x{:02X}"};
// A fixed note with no fields.
inline constexpr Msg ProtectionRegistersOtp{
    "保护寄存器 0x85..0x88, 0x8A..0x109 (一次性): 写成 0 的位不能再改回 1",
    "Protection registers 0x85..0x88 and 0x8A..0x109 (one-time): bits programmed to 0 never return to 1"};
// The one field carries the caller's text naming what cannot be undone.
inline constexpr Msg IrreversibleRefused{
    "编程会做出不能撤销的设置, 需要明确同意: {}", "Programming makes settings that cannot be undone and needs an explicit yes: {}"};

}  // namespace brenvo::engine::txt
