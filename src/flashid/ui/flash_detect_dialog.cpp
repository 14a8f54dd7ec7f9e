/*
 * Shows a dialog that runs a serial-flash ID detection through the programmer link and lets the
 * user pick one of the catalogue chips that matched. The radio buttons set pins_ and the socket
 * picture through choosePins. Detect opens the ID index, loads the detection image for the chosen
 * pin count, and passes both with the catalogue to flashid::detect, which logs through a
 * DialogReporter into the list. The returned matches fill the combo box, and its row changes go to
 * chipChosen, which sets chosen_. Select accepts the dialog only once chosen_ is set, and the
 * caller reads it back through choice().
 */
#include "flashid/ui/flash_detect_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "engine/ui/socket_picture.h"
#include <fmt/format.h>

#include "link/algo_name.h"

namespace brenvo::flashid::ui {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
constexpr const char* kDescriptionEn =
    "          Only for 8/16 Pins or VGA_HDMI_ISP 25s Nor/SPI Nand Flash Memory. after detecting completely, Push < "
    "Select > button to automatic selection";
constexpr const char* kDescriptionZh = "          只用于8/16脚或 VGA_HDMI_ISP 的25系列 Nor/SPI Nand 闪存. 识别完成后, 按 < 选择 > 按钮自动选择型号";

// The log of a detection: lines in the dialog's list, red for failures.
class DialogReporter : public link::Reporter {
public:
    // The language goes into the Reporter base's language field rather than into a member of this
    // class.
    DialogReporter(QListWidget* list, int lang) : list_(list) { language = lang; }
    // Red and magenta lines get their own colours, and any other colour keeps the list's default.
    // The item is added to list_ as soon as it is constructed with that parent.
    void log(const std::string& line, link::Colour c) override {
        auto* item = new QListWidgetItem(qs(line), list_);
        if (c == link::Colour::Red) item->setForeground(QColor(200, 0, 0));
        if (c == link::Colour::Magenta) item->setForeground(QColor(160, 0, 160));
    }
    void beep() override { QApplication::beep(); }

private:
    QListWidget* list_;
};
}  // namespace

FlashDetectDialog::FlashDetectDialog(DetectContext context, QWidget* parent) : QDialog(parent), ctx_(std::move(context)) {
    // Any nonzero language gives English text, and 0 gives Chinese.
    const bool en = ctx_.language != 0;
    setWindowTitle(en ? "Auto Search 25 Flash or VGA_HDMI_ISP" : "25 Flash 自动识别");
    auto* top = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    auto* radios = new QHBoxLayout;
    pins8_ = new QRadioButton(en ? "8 Pins" : "8 脚", this);
    pins16_ = new QRadioButton(en ? "16 Pins" : "16 脚", this);
    vga_ = new QRadioButton("VGA_HDMI_ISP", this);
    // 8 pins is checked before the toggled signals are connected, so choosePins is not called
    // here. pins_ already starts at 8, and the socket footprint is set to 8 below to match.
    pins8_->setChecked(true);
    for (auto* r : {pins8_, pins16_, vga_}) radios->addWidget(r);
    connect(pins8_, &QRadioButton::toggled, this, [this](bool on) { if (on) choosePins(8); });
    connect(pins16_, &QRadioButton::toggled, this, [this](bool on) { if (on) choosePins(16); });
    // The VGA_HDMI_ISP choice uses kVideoPortPins in place of a pin count.
    connect(vga_, &QRadioButton::toggled, this, [this](bool on) { if (on) choosePins(kVideoPortPins); });
    left->addLayout(radios);
    auto* description = new QLabel(en ? kDescriptionEn : QString::fromUtf8(kDescriptionZh), this);
    description->setWordWrap(true);
    left->addWidget(description);
    auto* grid = new QGridLayout;
    maker_ = new QLabel(this);
    chips_ = new QComboBox(this);
    chips_->setMinimumWidth(260);
    grid->addWidget(new QLabel(QString::fromUtf8("生产商:"), this), 0, 0);
    grid->addWidget(maker_, 0, 1);
    grid->addWidget(new QLabel(QString::fromUtf8("芯片型号:"), this), 1, 0);
    grid->addWidget(chips_, 1, 1);
    left->addLayout(grid);
    // Each change of the combo's current row goes to chipChosen, which fills the maker label and
    // sets chosen_.
    connect(chips_, &QComboBox::currentIndexChanged, this, &FlashDetectDialog::chipChosen);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    left->addWidget(progress_);
    log_ = new QListWidget(this);
    log_->setMinimumHeight(140);
    left->addWidget(log_, 1);
    auto* buttons = new QHBoxLayout;
    detect_ = new QPushButton(en ? "Detect" : "识别", this);
    select_ = new QPushButton(en ? "Select" : "选择", this);
    rebuild_ = new QPushButton(en ? "Rebuild index" : "重建索引", this);
    exit_ = new QPushButton(en ? "Exit" : "退出", this);
    // Select stays disabled until a detection produces matches or a row is chosen. Rebuild index
    // is shown only after detect finds the index damaged or stale.
    select_->setEnabled(false);
    rebuild_->setVisible(false);
    for (auto* b : {detect_, select_, rebuild_, exit_}) buttons->addWidget(b);
    left->addLayout(buttons);
    connect(detect_, &QPushButton::clicked, this, &FlashDetectDialog::detect);
    connect(select_, &QPushButton::clicked, this, [this] {
        // Without a chosen chip Select does nothing, so accepting through this button never leaves
        // choice() empty.
        if (chosen_) accept();
    });
    connect(rebuild_, &QPushButton::clicked, this, &FlashDetectDialog::rebuildIndex);
    connect(exit_, &QPushButton::clicked, this, &QDialog::reject);
    top->addLayout(left, 1);

    auto* place = new QGroupBox(en ? "Location In Socket" : "芯片在座中的位置", this);
    auto* pl = new QVBoxLayout(place);
    socket_ = new engine::ui::SocketPicture(place);
    socket_->setFootprint(8);
    pl->addWidget(socket_);
    top->addWidget(place);
}

void FlashDetectDialog::choosePins(int pins) {
    pins_ = pins;
    // The video-port choice has no socket footprint and shows 0. Any earlier pin report is cleared
    // because it belonged to the previous footprint.
    socket_->setFootprint(pins == kVideoPortPins ? 0 : unsigned(pins));
    socket_->setReport(engine::PinReport{});
}

void FlashDetectDialog::logLine(const QString& text, bool red) {
    auto* item = new QListWidgetItem(text, log_);
    if (red) item->setForeground(QColor(200, 0, 0));
}

void FlashDetectDialog::rebuildIndex() {
    // The third argument is true here where detect passes false. On failure the error is logged in
    // red and the Rebuild button stays visible, so the user can try again.
    auto index = openIndex(ctx_.userFolder, ctx_.catalogue, true, ctx_.language);
    if (!index.ok()) return logLine(qs(index.error), true);
    rebuild_->setVisible(false);
    progress_->setValue(10);
    logLine(qs(fmt::format("{} {}", kIndexFileName, index.entries.size())));
}

void FlashDetectDialog::detect() {
    // 1.
    select_->setEnabled(false);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    log_->clear();
    maker_->clear();
    // Signals are blocked so that clearing the combo does not call chipChosen.
    chips_->blockSignals(true);
    chips_->clear();
    chips_->blockSignals(false);
    matches_.clear();
    chosen_.reset();
    socket_->setReport(engine::PinReport{});
    // The reporter writes into log_ and lives only for this call.
    DialogReporter rep(log_, ctx_.language);
    // 2. The index, built or rebuilt when needed; a damaged one is said so.
    auto index = openIndex(ctx_.userFolder, ctx_.catalogue, false, ctx_.language);
    if (!index.ok()) {
        logLine(qs(index.error), true);
        progress_->setValue(0);
        return;
    }
    if (index.built) {
        progress_->setValue(10);
        // Only these four problems are reported and offer the Rebuild button. An index built for
        // any other reason is used without a message.
        if (index.replaced == IndexProblem::BadCrc || index.replaced == IndexProblem::BadSize ||
            index.replaced == IndexProblem::BadMagic || index.replaced == IndexProblem::Stale) {
            logLine(ctx_.language ? QStringLiteral("The ID index was damaged or out of date; it was built again.")
                                  : QString::fromUtf8("ID 索引已损坏或过期, 已重新生成."));
            rebuild_->setVisible(true);
        }
    }
    progress_->setValue(5);
    // 3.
    if (!ctx_.link) {
        logLine(ctx_.language ? QStringLiteral("Programmer Device is unavailable or Error!")
                              : QString::fromUtf8("编程器不可用或出错!"),
                true);
        QApplication::beep();
        return;
    }
    DetectRequest q;
    q.link = ctx_.link.get();
    q.pins = pins_;
    q.pinDetect = ctx_.pinDetect;
    // The video-port mode sends no detection image. In the pin modes, a file that fails to load
    // leaves q.image unset and detection still runs.
    if (pins_ != kVideoPortPins) {
        auto loaded = link::loadAlgorithmFile(link::algorithmFolder(ctx_.programFolder) / detectionImageName(pins_),
                                              ctx_.language);
        if (loaded.ok()) q.image = loaded.image;
    }
    q.catalogue = &ctx_.catalogue;
    q.index = &index.entries;
    // Progress values reported by the detection move the bar directly.
    q.progress = [this](int p) { progress_->setValue(p); };
    const auto result = flashid::detect(q, rep);
    if (result.pins.checked) socket_->setReport(result.pins);
    matches_ = result.matches;
    // Items are added with signals blocked so the first addItem does not fire chipChosen. After
    // that, setCurrentIndex(0) does not emit because the index is already 0, which is why
    // chipChosen(0) is called explicitly below.
    chips_->blockSignals(true);
    for (const auto& m : matches_) chips_->addItem(qs(m.line));
    chips_->blockSignals(false);
    if (!matches_.empty()) {
        select_->setEnabled(true);
        chips_->setCurrentIndex(0);
        chipChosen(0);
        // The list opens on its own so every match is visible at once.
        chips_->showPopup();
    }
    log_->scrollToBottom();
}

void FlashDetectDialog::chipChosen(int row) {
    // Rows outside matches_ are ignored, including the -1 of an emptied combo.
    if (row < 0 || size_t(row) >= matches_.size()) return;
    const auto ref = matches_[size_t(row)].ref;
    const auto maker = ctx_.catalogue.maker(ref.maker);
    const auto chip = ctx_.catalogue.chip(ref);
    // If the catalogue does not resolve the maker or the chip, chosen_ keeps its earlier value and
    // nothing is logged.
    if (!maker || !chip) return;
    maker_->setText(qs(maker->fullName));
    // Each selection appends the chip's device-ID line, so switching rows several times logs
    // several lines.
    logLine(qs(deviceIdLine(*chip)));
    chosen_ = ref;
    select_->setEnabled(true);
}

}  // namespace brenvo::flashid::ui
