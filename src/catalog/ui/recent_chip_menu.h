#pragma once
// The recent-chip pop-up: one item per recent chip ("maker \tchip", command
// 2524 + position) and a greyed footer, on pale yellow.
#include <vector>

#include "catalog/catalog_library.h"

class QMenu;
class QWidget;

namespace brenvo::catalog::ui {

inline constexpr int kFirstRecentCommand = 2524;
inline constexpr int kRecentFooterCommand = 8185;

// The caller owns the menu. Each action's data() holds its command.
QMenu* makeRecentChipMenu(const CatalogLibrary& catalogue, const std::vector<ChipRef>& recent, int language,
                          QWidget* parent);

}  // namespace brenvo::catalog::ui
