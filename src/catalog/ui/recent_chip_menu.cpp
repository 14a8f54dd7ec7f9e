/*
 * Builds the recent-chip pop-up from a list of maker/chip references. Each reference is looked up
 * in the catalogue for its maker's short name and its chip name, and becomes one action whose data
 * is kFirstRecentCommand plus its position. A disabled footer closes the list.
 */
#include "catalog/ui/recent_chip_menu.h"

#include <QMenu>

#include "common/text.h"

namespace brenvo::catalog::ui {

namespace {
constexpr Msg kFooter{" \t--最近 10 个--", " \t--Recent 10 --"};
}

QMenu* makeRecentChipMenu(const CatalogLibrary& catalogue, const std::vector<ChipRef>& recent, int language,
                          QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("recentChips"));
    menu->setStyleSheet(QStringLiteral("QMenu { background-color: rgb(255, 255, 224); }"));
    for (size_t i = 0; i < recent.size(); ++i) {
        auto maker = catalogue.maker(recent[i].maker);
        auto chip = catalogue.chip(recent[i]);
        // A missing maker or chip leaves its part empty, so the tab still separates the two
        // columns.
        QString text = QString::fromStdString(maker ? maker->shortName : std::string()) + QStringLiteral(" \t") +
                       QString::fromStdString(chip ? chip->nameText() : std::string());
        QAction* a = menu->addAction(text);
        // The action at position 3 carries kFirstRecentCommand + 3, so data() minus
        // kFirstRecentCommand indexes back into recent.
        a->setData(kFirstRecentCommand + int(i));
        a->setEnabled(chip.has_value());  // a stale pair is shown but cannot be chosen
    }
    QAction* footer = menu->addAction(QString::fromUtf8(kFooter.pick(language)));
    footer->setData(kRecentFooterCommand);
    footer->setEnabled(false);
    return menu;
}

}  // namespace brenvo::catalog::ui
