#pragma once
// "Auto Search 25 Flash or VGA_HDMI_ISP": reads the ID of the serial flash in
// the socket, lists every catalogue chip that answers to it, and hands the
// chosen one back for the window to select.
#include <QDialog>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "catalog/catalog_library.h"
#include "flashid/detect.h"
#include "link/link.h"

class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace brenvo::engine::ui {
class SocketPicture;
}

namespace brenvo::flashid::ui {

struct DetectContext {
    const catalog::CatalogLibrary& catalogue;
    std::shared_ptr<link::Link> link;  // programmer 0, null when none
    std::filesystem::path userFolder;     // where the index lives
    std::filesystem::path programFolder;  // algoD/
    bool pinDetect = true;
    int language = 1;
};

class FlashDetectDialog : public QDialog {
    Q_OBJECT
public:
    FlashDetectDialog(DetectContext context, QWidget* parent = nullptr);
    // Detect (button 3).
    void detect();
    // The chip chosen from the list; set when Select is pressed.
    std::optional<catalog::ChipRef> choice() const { return chosen_; }
    void choosePins(int pins);

    QListWidget* logList() const { return log_; }
    QComboBox* chipList() const { return chips_; }
    QPushButton* selectButton() const { return select_; }
    QProgressBar* progressBar() const { return progress_; }
    // Builds the index again (offered after it was found damaged).
    void rebuildIndex();

private:
    void logLine(const QString& text, bool red = false);
    void chipChosen(int row);
    DetectContext ctx_;
    int pins_ = 8;
    std::vector<Match> matches_;
    std::optional<catalog::ChipRef> chosen_;
    QRadioButton *pins8_, *pins16_, *vga_;
    QPushButton *detect_, *select_, *exit_, *rebuild_;
    QProgressBar* progress_;
    QListWidget* log_;
    QLabel* maker_;
    QComboBox* chips_;
    engine::ui::SocketPicture* socket_;
};

}  // namespace brenvo::flashid::ui
