#pragma once
// The multi-programming dialog: one panel per programmer side by side, each
// started by its own button or letter (Z, X, C, V), and Prog. All for every
// idle panel. Each start runs the Program worker for that programmer from
// its own copy of the image; the copies are made when the dialog opens and
// a panel is offered once its copy is whole and checked. The dialog stays
// open while any panel runs.
#include <QDialog>
#include <array>
#include <memory>

#include "engine/area_boxes.h"
#include "engine/ui/operation_dialog.h"
#include "multi/multi_programming.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;

namespace brenvo::multi::ui {

class SlotPanel;

class CDialogMultiProg : public QDialog {
    Q_OBJECT
public:
    // The chip, options, range and buffers are the main view's as they stand
    // now; the programmers are the table's four slots.
    explicit CDialogMultiProg(engine::ui::DialogContext context, QWidget* parent = nullptr);
    ~CDialogMultiProg() override;

    // A panel's button or letter: starts that slot (or says its programmer is missing).
    void startSlot(int slot);
    // Prog. All: every panel whose button is enabled and whose programmer is
    // present. The number started.
    int startAll();
    bool anyRunning() const;
    // Escape, BACK and the window's close: only when no panel runs.
    void reject() override;
    // Tests: until the image copies are made and shown.
    void waitForCopies();
    // The text of the last message box the dialog showed.
    const QString& lastMessage() const { return lastMessage_; }

    MultiProgramming& programming() { return *run_; }
    SlotPanel* panel(int slot) const { return panels_[size_t(slot)]; }
    QLabel* counterText() const { return counter_; }
    QLabel* chipText() const { return chipLine_; }
    QLabel* hintText() const { return hint_; }
    QPushButton* startAllButton() const { return startAll_; }
    // Area boxes by control number: 1401, 1031, 1406, 1070, 1430, 1432, 1435.
    QCheckBox* areaBox(int control) const;

signals:
    // A slot's run ended well: the window counts it too.
    void programmed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class CopyBridge;
    void build();
    void setTexts();
    void showAreaBoxes();
    void copyProgress(uint64_t done, uint64_t total);
    void slotPrepared(int slot, bool ok, const QString& why);
    void copiesDone();
    void slotEnded(int slot, bool ok);
    AreaChoice areaChoice() const;
    // Asks once per dialog before settings that cannot be undone are programmed.
    bool confirmIrreversible();
    void message(const QString& text);
    bool closable();

    engine::ui::DialogContext ctx_;
    int lang_;
    engine::AreaBoxes boxes_;
    bool irreversibleAsked_ = false;
    bool irreversibleConfirmed_ = false;
    QString lastMessage_;

    QLabel* hint_ = nullptr;
    QLabel* chipLine_ = nullptr;
    QLabel* copyText_ = nullptr;
    QProgressBar* copyBar_ = nullptr;
    QLabel* counter_ = nullptr;
    QPushButton* startAll_ = nullptr;
    QPushButton* back_ = nullptr;
    QGridLayout* areaGrid_ = nullptr;
    struct AreaControl {
        int control;
        engine::AreaBox engine::AreaBoxes::*box;
        bool engine::RememberedAreas::*remembered;
        QCheckBox* widget;
    };
    std::vector<AreaControl> areas_;
    std::array<SlotPanel*, kSlots> panels_{};

    // The core (its logs, images and workers) outlives the panels that draw it.
    std::unique_ptr<CopyBridge> bridge_;
    std::unique_ptr<MultiProgramming> run_;
};

}  // namespace brenvo::multi::ui
