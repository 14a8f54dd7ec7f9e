#pragma once
// The one catalogue chip a command line names.
#include <optional>
#include <string>

#include "cli/cli_context.h"

namespace brenvo::cli {

// The chip `name` (a full name "W25Q64JV@SOIC8" or a model "W25Q64JV")
// names, among the makers `maker` names when given (short name, any case).
// A model that several chips share, or a full name that several makers
// share, names none: the candidates are listed on stderr and `exitCode` is
// Usage. No chip at all: a message and Failed.
std::optional<catalog::ChipRef> resolveChipName(CliContext& ctx, const std::string& name, const std::string& maker,
                                                int& exitCode);

}  // namespace brenvo::cli
