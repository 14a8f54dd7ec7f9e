/*
 * Connects the NAND block map and options page to the window, and turns the selected chip's
 * geometry and options into engine runs. chipSelected sets geometry_, options_ and the map. Edits
 * on the options page come back through recordsEdited to the map and summary. prepare and
 * prepareIdentification pass a copy of the geometry and options to prepareNandRun and keep the
 * run's shared report; runFinished and identified read that report afterwards. loadImage,
 * saveImage and imageBlock move image bytes between user files and the buffer file named in
 * options_.
 */
#include "nand/ui/nand_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>
#include <fmt/format.h>

#include <fstream>

#include "nand/image_file.h"
#include "nand/texts.h"
#include "nand/ui/block_map_widget.h"
#include "nand/ui/options_page.h"
#include "catalog/chip_traits.h"
#include "nand/ui/ui_texts.h"

namespace brenvo::nand::ui {

namespace {
QString qs(const char* s) { return QString::fromUtf8(s); }

// One entry of the legend: a square of the colour and its caption.
void addSwatch(QHBoxLayout* row, const QColor& c, QLabel*& caption) {
    QPixmap square(10, 10);
    square.fill(c);
    auto* mark = new QLabel;
    mark->setPixmap(square);
    caption = new QLabel;
    row->addWidget(mark);
    row->addWidget(caption);
    row->addSpacing(8);
}
}  // namespace

NandController::NandController(std::filesystem::path userFolder, int language, QObject* parent)
    : QObject(parent), userFolder_(std::move(userFolder)), language_(language) {
    build();
}

NandController::~NandController() {
    // The panel lives in the window's widget tree; it goes with the window.
}

void NandController::build() {
    panel_ = new QTabWidget;
    panel_->setObjectName(QStringLiteral("nandPanel"));

    auto* mapPage = new QWidget;
    auto* layout = new QVBoxLayout(mapPage);
    layout->setContentsMargins(4, 4, 4, 4);
    summary_ = new QLabel(mapPage);
    summary_->setObjectName(QStringLiteral("nandMapSummary"));
    summary_->setWordWrap(true);
    auto* legend = new QHBoxLayout;
    addSwatch(legend, goodColour(), legend_[0]);
    addSwatch(legend, badColour(), legend_[1]);
    addSwatch(legend, failedColour(), legend_[2]);
    // The legend shows only partition 1's colour as the sample for all partitions.
    addSwatch(legend, partitionColour(1), legend_[3]);
    legend->addStretch(1);
    map_ = new BlockMapWidget;
    connect(map_, &BlockMapWidget::blockClicked, this, &NandController::showBlock);
    auto* scroller = new QScrollArea(mapPage);
    scroller->setWidget(map_);
    // A resizable scroll area makes the map follow the viewport's width, and heightForWidth then
    // sets the map's height.
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    layout->addWidget(summary_);
    layout->addLayout(legend);
    layout->addWidget(scroller, 1);
    // Tab texts stay empty until setLanguage fills them at the end of build.
    panel_->addTab(mapPage, QString());

    page_ = new OptionsPage(geometry_, options_);
    auto* pageScroller = new QScrollArea;
    pageScroller->setObjectName(QStringLiteral("nandOptionsScroller"));
    pageScroller->setWidget(page_);
    pageScroller->setWidgetResizable(true);
    pageScroller->setFrameShape(QFrame::NoFrame);
    panel_->addTab(pageScroller, QString());
    connect(page_, &OptionsPage::changed, this, &NandController::recordsEdited);
    connect(page_, &OptionsPage::message, this, &NandController::message);
    connect(page_, &OptionsPage::identifyRequested, this, &NandController::identifyRequested);
    // The chosen buffer path is remembered so chipSelected can keep it across chip changes.
    connect(page_, &OptionsPage::bufferFileChosen, this, [this](const QString& path) {
        rememberedBuffer_ = path.toStdString();
        emit bufferFileChosen(path);
    });
    connect(page_, &OptionsPage::lines, this, [this](const QStringList& lines) {
        std::vector<NandLine> out;
        // Each page line becomes a NandLine with only its text set.
        for (const QString& l : lines) out.push_back({l.toStdString()});
        emit logLines(out);
    });
    setLanguage(language_);
}

void NandController::setLanguage(int language) {
    language_ = language;
    map_->setLanguage(language);
    panel_->setTabText(0, qs(txt::MapTab.pick(language)));
    panel_->setTabText(1, qs(txt::OptionsTab.pick(language)));
    page_->setLanguage(language);
    // This order must match legend_[0..3] as filled in build.
    const Msg* legend[] = {&txt::LegendGood, &txt::LegendBad, &txt::LegendFailed, &txt::LegendPartition};
    for (size_t i = 0; i < std::size(legend); ++i) legend_[i]->setText(qs(legend[i]->pick(language)));
    showSummary();
}

void NandController::chipSelected(const catalog::ChipRecord& chip) {
    // lastReport_ is dropped so a run on the previous chip is never read for this one.
    active_ = catalog::traitsOf(chip).nand;
    lastReport_.reset();
    // For a chip that is not NAND, geometry_ and options_ keep their old values. active_ being
    // false is what stops prepare, runFinished and the summary.
    if (!active_) return;
    geometry_ = geometryFromRecord(chip);
    options_ = defaultOptions(chip, geometry_, nandFolder(userFolder_));
    // A remembered buffer file overrides the default path from defaultOptions.
    if (!rememberedBuffer_.empty()) options_.bufferFilePath = rememberedBuffer_;
    map_->setChip(geometry_.totalBlocks());
    recordsReplaced();
}

void NandController::recordsReplaced() {
    page_->refresh();
    recordsEdited();
}

void NandController::recordsEdited() {
    // The map is reset only when the block count changes, so findings survive edits that keep the
    // same count.
    if (map_->total() != geometry_.totalBlocks()) map_->setChip(geometry_.totalBlocks());
    map_->setPartitions(options_);
    showSummary();
}

void NandController::showSummary() {
    if (!active_) return summary_->clear();
    const auto total = qulonglong(map_->total());
    // While the map has neither a check nor any findings, only the total is shown.
    if (!map_->checked() && map_->badBlocks().empty() && map_->failedBlocks().empty()) {
        summary_->setText(qs(txt::MapNotChecked.pick(language_)).arg(total));
        return;
    }
    // The failed count is appended only when some block has failed.
    QString text = qs(txt::MapSummary.pick(language_)).arg(total).arg(map_->badBlocks().size());
    if (!map_->failedBlocks().empty()) text += qs(txt::MapFailed.pick(language_)).arg(map_->failedBlocks().size());
    summary_->setText(text);
}

void NandController::prepare(engine::OperationSetup& setup, uint32_t clockIndex) {
    if (!active_) return;
    // Geometry and options are copied into a new NandRunSetup, so later edits here do not change a
    // run that is in progress.
    auto run = std::make_shared<NandRunSetup>();
    run->geometry = geometry_;
    run->options = options_;
    run->clockIndex = clockIndex;
    lastReport_ = run->report;
    prepareNandRun(setup, run);
}

// There is no active_ check here, so identification can run even when the selected chip is not
// NAND.
void NandController::prepareIdentification(engine::OperationSetup& setup, uint32_t clockIndex) {
    auto run = std::make_shared<NandRunSetup>();
    run->geometry = geometry_;
    run->options = options_;
    run->clockIndex = clockIndex;
    run->identify = true;
    lastReport_ = run->report;
    prepareNandRun(setup, run);
}

bool NandController::identified(std::string& name) {
    // Only the geometry is taken from the report; options_ stays as it was. The name goes back
    // through the out parameter.
    if (!lastReport_ || !lastReport_->identified) return false;
    geometry_ = *lastReport_->identified;
    name = geometry_.name;
    recordsReplaced();
    return true;
}

void NandController::runFinished(engine::OperationCode op) {
    if (!active_ || !lastReport_) return;
    // The worker has ended: the report is ours to read.
    const NandRunReport& r = *lastReport_;
    // A bad-block check replaces the map's bad set; every other run merges its findings.
    if (op == engine::OperationCode::BadBlockCheck) map_->setBadBlocks(r.badBlocks);
    else map_->addRunFindings(r.badBlocks, r.failedBlocks);
    showSummary();
}

bool NandController::loadImage(const std::filesystem::path& file, std::vector<NandLine>& lines) {
    // The size limit is total blocks times bytes per file block. For example, 1024 blocks of
    // 135168 bytes each allow 138412032 bytes.
    const uint64_t layout = geometry_.totalBlocks() * fileBlockBytes(geometry_, options_);
    const CopyResult copied = copyImage(file, options_.bufferFilePath, layout, language_);
    if (!copied.status) {
        lines.push_back({file.string() + ": " + copied.status.text(), true});
        return false;
    }
    // A nonzero leftOut means the image is larger than the chip. The load is refused and
    // sourceImagePath is left unchanged.
    if (copied.leftOut) {
        lines.push_back({fmt::format(fmt::runtime(nand::txt::ImageTooBig.pick(language_)), copied.leftOut), true});
        return false;
    }
    options_.sourceImagePath = file.string();
    lines.push_back({std::string(nand::txt::LoadToNand.pick(language_)) + " " + file.string()});
    lines.push_back({crcLine(copied.crc)});
    return true;
}

QString NandController::spareQuestion(const std::filesystem::path& file) const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // No question is asked if the file size cannot be read or if the options keep no spare area in
    // the file.
    if (ec || !options_.spareInFile) return {};
    const uint64_t pages = geometry_.totalBlocks() * geometry_.pagesPerBlock;
    const uint32_t other = mismatchedSpare(size, pages, geometry_.pageSize, geometry_.spareSize);
    // A zero result means the file matches the chip's spare size. A nonzero result is shown beside
    // geometry_.spareSize in the question.
    if (other == 0) return {};
    const int l = language_;
    return qs(txt::SourceFile.pick(l)) + QString::fromStdString(file.string()) + QStringLiteral("\n") +
           qs(txt::SpareWarning.pick(l)) + qs(txt::SpareSizes.pick(l)).arg(geometry_.spareSize).arg(other) +
           qs(txt::SpareGenerally.pick(l)) + qs(txt::SpareContinue.pick(l));
}

std::vector<uint8_t> NandController::imageBlock(uint32_t block) const {
    // A block past the chip's end yields an empty vector.
    if (block >= geometry_.totalBlocks()) return {};
    const uint64_t size = fileBlockBytes(geometry_, options_);
    // Bytes that cannot be read stay 0xFF, the erased NAND value, so a missing or short buffer
    // file still yields a full block.
    std::vector<uint8_t> bytes(size, 0xFF);
    std::ifstream in(options_.bufferFilePath, std::ios::binary);
    if (in && in.seekg(std::streamoff(uint64_t(block) * size)))
        in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
    return bytes;
}

bool NandController::saveImage(const std::filesystem::path& file, std::vector<NandLine>& lines) {
    // UINT64_MAX puts no size limit on the copy out of the buffer file.
    const CopyResult saved = copyImage(options_.bufferFilePath, file, UINT64_MAX, language_);
    if (!saved.status) {
        lines.push_back({file.string() + ": " + saved.status.text(), true});
        return false;
    }
    lines.push_back({std::string(nand::txt::SaveTo.pick(language_)) + " " + file.string()});
    lines.push_back({crcLine(saved.crc)});
    return true;
}

}  // namespace brenvo::nand::ui
