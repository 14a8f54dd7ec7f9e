#pragma once
// The "Select Device" dialog: search text, match kind, type filter, maker and
// chip lists. It draws a DeviceSearch and hands back the confirmed chip.
#include <QDialog>
#include <optional>
#include <string>

#include "catalog/device_search.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;

namespace brenvo::catalog::ui {

// What the dialog remembers between openings.
struct SearchMemory {
    int category = 0;
    std::string text;
    ListPositions positions;
};

class SelectDeviceDialog : public QDialog {
    Q_OBJECT
public:
    SelectDeviceDialog(const CatalogLibrary& catalogue, uint32_t mask, std::filesystem::path userChipFile,
                       const SearchMemory& memory, int language, QWidget* parent = nullptr);

    // After OK.
    const std::optional<DeviceChoice>& choice() const { return choice_; }
    // The memory to keep: text and filter as left, positions of the confirmed chip.
    SearchMemory memory() const;

    QLineEdit* searchEdit() const { return text_; }
    QListWidget* makerList() const { return makers_; }
    QListWidget* chipList() const { return chips_; }
    // "N matches": the chips the search finds under every maker.
    QLabel* matchCount() const { return matches_; }

public slots:
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void retranslate();
    // The search with the remembered positions, or with 0 after a change.
    void search(ListPositions remembered);
    void showMakers();
    void showChips();
    void makerClicked(int row);
    void showError(const Msg& m);
    void showMatchCount();

    const CatalogLibrary& catalogue_;
    uint32_t mask_;
    DeviceSearch search_;
    int language_;
    ListPositions remembered_;
    std::optional<DeviceChoice> choice_;
    bool filling_ = false;

    QLineEdit* text_ = nullptr;
    QRadioButton* full_ = nullptr;
    QRadioButton* fuzzy_ = nullptr;
    QButtonGroup* categories_ = nullptr;
    QListWidget* makers_ = nullptr;
    QListWidget* chips_ = nullptr;
    QLabel* fullName_ = nullptr;
    QLabel* total_ = nullptr;
    QLabel* matches_ = nullptr;
};

}  // namespace brenvo::catalog::ui
