#pragma once
// The NAND side of the window: the selected chip's geometry and options,
// kept from one selection to the next run, the panel that shows them (the
// bad-block map, the options page), the run set-up handed to the operation
// dialog, and the image loaded into the buffer file.
#include <QObject>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalog/chip_record.h"
#include "engine/operation.h"
#include "engine/setup.h"
#include "nand/geometry.h"
#include "nand/options.h"
#include "nand/runs.h"

class QLabel;
#include <QTabWidget>
class QWidget;

namespace brenvo::nand::ui {

class BlockMapWidget;
class OptionsPage;

// A line for the window's log.
struct NandLine {
    std::string text;
    bool error = false;
};

class NandController : public QObject {
    Q_OBJECT
public:
    NandController(std::filesystem::path userFolder, int language, QObject* parent = nullptr);
    ~NandController() override;

    // The panel the window shows while a NAND chip is selected.
    QWidget* panel() const { return panel_; }
    BlockMapWidget* map() const { return map_; }
    OptionsPage* optionsPage() const { return page_; }

    // A chip was applied: a NAND chip gets fresh records (its options at
    // their defaults), any other chip leaves the NAND side inactive.
    void chipSelected(const catalog::ChipRecord& chip);
    bool active() const { return active_; }
    // The buffer file chosen earlier with "Set Buffer Floder" (empty: the
    // user folder's UserData/NAND); every chip selection starts with it.
    void setRememberedBuffer(std::string path) { rememberedBuffer_ = std::move(path); }
    void setLanguage(int language);

    NandGeometry& geometry() { return geometry_; }
    NandOptions& options() { return options_; }
    const NandGeometry& geometry() const { return geometry_; }
    const NandOptions& options() const { return options_; }
    // After the options or the geometry changed outside the page (a project).
    void recordsReplaced();

    // The run the operation dialog is about to start: its NAND snapshot,
    // taken now, and the report the run fills.
    void prepare(engine::OperationSetup& setup, uint32_t clockIndex);
    // The auto identification instead of the operation's run; its report
    // comes back to identified().
    void prepareIdentification(engine::OperationSetup& setup, uint32_t clockIndex);
    // After the identification: the geometry it found becomes the chip's
    // (false when the part gave none); its name is returned in `name`.
    bool identified(std::string& name);
    // A run ended: what it found goes into the map.
    void runFinished(engine::OperationCode op);

    // File > Load on a NAND chip: the image copied into the buffer file, in
    // chunks, with its CRC. False (and the reason in the lines) when it fails
    // or does not fit.
    bool loadImage(const std::filesystem::path& file, std::vector<NandLine>& lines);
    // The question to ask before loading an image whose spare bytes per page
    // look unlike the chip's; empty when the file suits the chip.
    QString spareQuestion(const std::filesystem::path& file) const;
    // File > Save on a NAND chip: the buffer file copied to `file`.
    bool saveImage(const std::filesystem::path& file, std::vector<NandLine>& lines);
    // Block `block` of the buffer file as the hex view shows it: one file
    // block, 0xFF where the file has no bytes. Empty past the chip's end.
    std::vector<uint8_t> imageBlock(uint32_t block) const;

signals:
    // Lines for the window's log (geometry printed, CRCs, messages).
    void logLines(const std::vector<brenvo::nand::ui::NandLine>& lines);
    // A message for the user: a refused value, a table saved or not.
    void message(const QString& text);
    void identifyRequested();
    void bufferFileChosen(const QString& path);
    // The user asked to see a block of the image (a click on the map).
    void showBlock(uint32_t block);

private:
    // The page changed the records: the map follows.
    void recordsEdited();
    void build();
    void showSummary();

    std::filesystem::path userFolder_;
    int language_;
    bool active_ = false;
    std::string rememberedBuffer_;
    NandGeometry geometry_;
    NandOptions options_;
    std::shared_ptr<NandRunReport> lastReport_;
    QTabWidget* panel_ = nullptr;
    BlockMapWidget* map_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* legend_[4] = {};
    OptionsPage* page_ = nullptr;
};

}  // namespace brenvo::nand::ui
