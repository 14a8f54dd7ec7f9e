#pragma once
// The device status texts: a status class from the programmer and the card's
// status word, worded as the run's log shows them.
#include <cstdint>
#include <string>

namespace brenvo::emmc {

std::string statusText(unsigned cls, uint32_t status, uint32_t second, int language);

}  // namespace brenvo::emmc
