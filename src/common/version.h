#pragma once
// The program's version, as the window title, saved logs and version checks
// show it.
namespace brenvo {

inline constexpr const char* kWindowTitle = "Brenvo VexloD v13.03";
inline constexpr int kVersionMajor = 13;
inline constexpr int kVersionMinor = 3;
// One number, major * 256 + minor, as version texts compare it.
inline constexpr int kVersionNumber = kVersionMajor * 256 + kVersionMinor;

}  // namespace brenvo
