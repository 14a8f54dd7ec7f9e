#pragma once
// Loading an algorithm into the programmer (command 0x26) and asking it to
// go back to its pin-detection algorithm after an operation.
#include <cstdint>
#include <span>
#include <vector>

#include "common/status.h"
#include "link/link.h"
#include "link/reporter.h"

namespace brenvo::link {

// Lengths of the chunks a download of `length` bytes sends: 504 bytes each,
// and an empty last chunk when the length is a multiple of 504.
std::vector<size_t> downloadChunkPlan(size_t length);

// The chunked download. A failure has logged its text in red.
Status downloadAlgorithm(Link& link, std::span<const uint8_t> image, Reporter& rep);

// A failure has logged its text in red.
Status requestPinAlgorithm(Link& link, Reporter& rep);

inline constexpr Msg kDownloadAlgoError{"下载算法错误", "Download algo. error"};
inline constexpr Msg kDownloadDefaultAlgoError{"下载默认算法错误", "Download default algo. error"};

}  // namespace brenvo::link
