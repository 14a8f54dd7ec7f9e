#pragma once
// The eMMC options page: the forty-five boxes in their four groups with the
// choices beside them, and "4. File name / Path / Address Assigned" with the
// data folder, the file names and the sixteen User area parts. Every change
// goes straight into the record the next run copies.
#include <array>
#include <filesystem>
#include <functional>
#include <vector>

#include <QWidget>

#include "emmc/fileset.h"
#include "emmc/options.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace brenvo::emmc::ui {

struct OptionsPageSetup {
    bool sdCard = false;
    bool fastAlgorithm = false;  // the chip's algorithm offers the 1.8 V fast clocks
    int language = 1;
    std::filesystem::path defaultFolder;  // shown when no folder was chosen
    // The user chose another data folder (kept across runs by the caller).
    std::function<void(const std::filesystem::path&)> folderChosen;
};

class OptionsPage : public QWidget {
    Q_OBJECT
public:
    OptionsPage(Options& options, FileSet& files, OptionsPageSetup setup, QWidget* parent = nullptr);
    // Shows the record and the set as they are now (a project may have replaced them).
    void refresh();

    QCheckBox* box(size_t index) const { return boxes_[index]; }
    QGroupBox* group(int n) const { return groups_[size_t(n - 1)]; }
    QLineEdit* folderEdit() const { return folder_; }
    QLineEdit* nameEdit(size_t row) const { return names_[row]; }  // 0 registers, 1.. the areas
    QComboBox* partSizeChoice() const { return partSize_; }
    QRadioButton* multipleMode() const { return multiple_; }
    QCheckBox* partBox(size_t n) const { return parts_[n].enabled; }
    QLineEdit* partStart(size_t n) const { return parts_[n].start; }
    QLineEdit* partEnd(size_t n) const { return parts_[n].end; }

private:
    QWidget* buildOperationGroup();
    QWidget* buildAreaGroup();
    QWidget* buildEraseGroup();
    QWidget* buildFileGroup();
    QCheckBox* makeBox(size_t index, QWidget* parent);
    QComboBox* makeChoice(const std::vector<std::string>& items, uint8_t Options::*field, QWidget* parent);
    void fillClocks();
    void nameEdited(size_t row);
    void folderEdited();
    void chooseFile(size_t row);
    void chooseFolder();
    void partEdited(size_t n);
    void showParts();
    void showModes();
    QString t(const char* zh, const char* en) const;

    Options& o_;
    FileSet& files_;
    OptionsPageSetup setup_;
    std::array<QCheckBox*, box::kCount> boxes_{};
    std::array<QGroupBox*, 4> groups_{};
    std::vector<std::pair<QComboBox*, uint8_t Options::*>> choices_;
    QComboBox* clock_ = nullptr;
    QComboBox* supply_ = nullptr;
    QComboBox* partSize_ = nullptr;
    QLineEdit* folder_ = nullptr;
    std::array<QLineEdit*, 1 + kAreaCount> names_{};
    QRadioButton* single_ = nullptr;
    QRadioButton* multiple_ = nullptr;
    struct PartRow {
        QCheckBox* enabled = nullptr;
        QLineEdit* start = nullptr;
        QLineEdit* end = nullptr;
        QLabel* size = nullptr;
    };
    std::array<PartRow, kUserParts> parts_{};
    QWidget* partTable_ = nullptr;
};

}  // namespace brenvo::emmc::ui
