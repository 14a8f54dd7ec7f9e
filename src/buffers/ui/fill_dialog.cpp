/*
 * Builds the block fill and swap dialog over a BufferSet. Radio buttons pick one of the three
 * regions, three hex line edits hold the start, end and value, a combo picks the fill pattern, and
 * two radio buttons pick the swap width. Choosing a region refills the fields with that region's
 * defaults. They come from the caller's block when the block belongs to the set's current region.
 * Fill and Swap each read the fields into a request and hand it to the set. A failure is emitted
 * as message and keeps the dialog open; success accepts it.
 */
#include "buffers/ui/fill_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>

#include "buffers/area_names.h"
#include "buffers/ui/button_texts.h"

namespace brenvo::buffers::ui {

namespace {
// Entry i here matches regions_[i] and captions[i], so button i stands for kRegions[i];
// regionButton and region() rely on this shared order.
constexpr BufferKind kRegions[] = {BufferKind::Code, BufferKind::Data, BufferKind::UserRow};
// The combo's index is the fill mode. regionChosen sets it with int(FillMode::...) and fillNow
// passes it on as the request's mode, so the entries must stay in FillMode order.
constexpr Msg kModes[] = {{"1 字节", "1 Byte"}, {"2 字节", "2 Bytes"}, {"3 字节", "3 Bytes"},
                          {"4 字节", "4 Bytes"}, {"随机数", "Random"}};

// Eight upper-case, zero-padded hex digits: 0x1F becomes "0000001F". Wider values are not cut.
QString hex8(uint64_t v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper(); }
// Parses base 16 without asking for the ok flag, so an empty field or one that does not parse
// reads as 0.
uint32_t readHex(const QLineEdit* e) { return e->text().toUInt(nullptr, 16); }
}  // namespace

FillDialog::FillDialog(BufferSet& set, std::optional<std::pair<size_t, size_t>> block, int language, QWidget* parent)
    : QDialog(parent), set_(set), language_(language), block_(block) {
    setObjectName(QStringLiteral("fillDialog"));
    setWindowTitle(language == 0 ? QStringLiteral("块填充") : QStringLiteral("Fill block"));
    const AreaNames& names = areaNames(set.chip().protocol);
    const std::string_view captions[] = {names.code, names.data, names.userRow};

    auto* regionBox = new QGroupBox(this);
    auto* regionRow = new QHBoxLayout(regionBox);
    // All three buttons are created and stored even when hidden, so regions_ holds no null and
    // region() can test each one.
    for (size_t i = 0; i < 3; ++i) {
        regions_[i] = new QRadioButton(QString::fromUtf8(captions[i].data(), qsizetype(captions[i].size())), regionBox);
        regions_[i]->setVisible(set.offersRegion(kRegions[i]));
        regionRow->addWidget(regions_[i]);
        const BufferKind k = kRegions[i];
        // k is captured by value so each lambda keeps its own region.
        connect(regions_[i], &QRadioButton::clicked, this, [this, k] { regionChosen(k); });
    }

    auto hexEdit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        // Eight hex digits are at most 32 bits, so readHex's 32-bit result cannot overflow.
        e->setMaxLength(8);
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]*")), e));
        return e;
    };
    start_ = hexEdit("fillStart");
    end_ = hexEdit("fillEnd");
    value_ = hexEdit("fillValue");
    mode_ = new QComboBox(this);
    mode_->setObjectName(QStringLiteral("fillMode"));
    for (const Msg& m : kModes) mode_->addItem(QString::fromUtf8(m.pick(language)));

    auto* swapRow = new QWidget(this);
    auto* swapLayout = new QHBoxLayout(swapRow);
    swapLayout->setContentsMargins(0, 0, 0, 0);
    swap16_ = new QRadioButton(QStringLiteral("16Bits"), swapRow);
    swap32_ = new QRadioButton(QStringLiteral("32Bits"), swapRow);
    // 16-bit swapping is the default; swapNow only asks whether swap32_ is checked.
    swap16_->setChecked(true);
    swapLayout->addWidget(swap16_);
    swapLayout->addWidget(swap32_);

    // Only Cancel is a standard button. Fill and Swap are action-role buttons, which do not close
    // the dialog by themselves.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    captionButtons(buttons, language);
    QPushButton* fill = buttons->addButton(language == 0 ? QStringLiteral("填充") : QStringLiteral("Fill"),
                                           QDialogButtonBox::ActionRole);
    QPushButton* swap = buttons->addButton(
        language == 0 ? QStringLiteral("字节交换") : QStringLiteral("Swap Byte or Word"), QDialogButtonBox::ActionRole);
    fill->setObjectName(QStringLiteral("fill"));
    swap->setObjectName(QStringLiteral("swap"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Both action buttons share one rule through a member-function pointer: a returned message is
    // emitted and the dialog stays open for another try, and an empty result accepts it.
    auto run = [this](std::optional<QString> (FillDialog::*what)()) {
        if (auto failed = (this->*what)()) emit message(*failed);
        else accept();
    };
    connect(fill, &QPushButton::clicked, this, [run] { run(&FillDialog::fillNow); });
    connect(swap, &QPushButton::clicked, this, [run] { run(&FillDialog::swapNow); });

    auto* form = new QFormLayout(this);
    form->addRow(regionBox);
    form->addRow(QStringLiteral("Start Addr:"), start_);
    form->addRow(QStringLiteral("End Addr:"), end_);
    form->addRow(language == 0 ? QStringLiteral("数值:") : QStringLiteral("Value:"), value_);
    form->addRow(language == 0 ? QStringLiteral("模式:") : QStringLiteral("Mode:"), mode_);
    form->addRow(swapRow);
    form->addRow(buttons);

    // Falls back to Code when the set does not offer its current kind, so the first choice is not
    // a hidden button.
    const BufferKind current = set.offersRegion(set.currentKind()) ? set.currentKind() : BufferKind::Code;
    regionChosen(current);
}

QRadioButton* FillDialog::regionButton(BufferKind kind) const {
    for (size_t i = 0; i < 3; ++i)
        if (kRegions[i] == kind) return regions_[i];
    return nullptr;
}

BufferKind FillDialog::region() const {
    for (size_t i = 0; i < 3; ++i)
        if (regions_[i]->isChecked()) return kRegions[i];
    return BufferKind::Code;
}

void FillDialog::regionChosen(BufferKind kind) {
    // Checking the button here keeps the radio buttons in step when the constructor, not a click,
    // chooses the region.
    regionButton(kind)->setChecked(true);
    // In the word view of Code, byte offsets are shown halved and the defaults are one word. A
    // block of 0x100..0x1FF shows as 00000080..000000FF, with value FFFF and the 2-byte mode.
    const bool words = kind == BufferKind::Code && set_.wordView();
    // The caller's block fills the fields only for the region the set shows now; any other region
    // opens on its whole range, from 0 to its last address.
    if (block_ && kind == set_.currentKind()) {
        start_->setText(hex8(words ? block_->first / 2 : block_->first));
        end_->setText(hex8(words ? block_->second / 2 : block_->second));
    } else {
        start_->setText(hex8(0));
        end_->setText(hex8(set_.lastAddress(kind)));
    }
    value_->setText(words ? QStringLiteral("FFFF") : QStringLiteral("FF"));
    mode_->setCurrentIndex(words ? int(FillMode::TwoBytes) : int(FillMode::OneByte));
}

// Beyond the hex validators the dialog checks nothing; the set judges the range, mode and value,
// and its Failure carries the message in the dialog's language.
std::optional<QString> FillDialog::fillNow() {
    FillRequest r;
    r.region = region();
    r.start = readHex(start_);
    r.end = readHex(end_);
    r.mode = mode_->currentIndex();
    r.value = readHex(value_);
    if (Failure f = set_.fill(r)) return QString::fromStdString(f->message(language_));
    return std::nullopt;
}

std::optional<QString> FillDialog::swapNow() {
    SwapRequest r;
    r.region = region();
    r.start = readHex(start_);
    r.end = readHex(end_);
    // Swapping reads only the region, the range and the width; the value and mode fields are not
    // used.
    r.width = swap32_->isChecked() ? SwapWidth::Bits32 : SwapWidth::Bits16;
    if (Failure f = set_.swap(r)) return QString::fromStdString(f->message(language_));
    return std::nullopt;
}

}  // namespace brenvo::buffers::ui
