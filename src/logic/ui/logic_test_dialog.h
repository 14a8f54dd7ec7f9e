#pragma once
// The logic IC tester dialog ("LOGIC TEST"): the chip list with its search,
// the user list's NEW, COPY, EDIT, DELETE, Export and Import, the supply
// choice, the vector table whose red cells follow the result masks, the pin
// diagram, TEST (with a loop count), Auto Find and STOP. Runs go on a worker
// thread; their results come back to the dialog through queued calls.
#include <QDialog>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "link/link.h"
#include "logic/test_run.h"
#include "logic/user_list.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace brenvo::logictest::ui {

class PinDiagram;

struct LogicDialogContext {
    std::shared_ptr<link::Link> link;  // programmer 0, null when none
    std::filesystem::path builtInList;
    std::filesystem::path userList;
    std::filesystem::path algorithmFolder;
    int language = 1;
};

class LogicTestDialog : public QDialog {
    Q_OBJECT
public:
    explicit LogicTestDialog(LogicDialogContext context, QWidget* parent = nullptr);
    ~LogicTestDialog() override;

    // The list position shown, -1 none.
    long current() const { return current_; }
    void select(long position);
    void search(const QString& text);
    void startTest();
    void startFind();
    void stop() { stop_ = true; }
    // Waits until a running test or search has ended (tests and closing).
    void waitForRun();

    QListWidget* chipList() const { return list_; }
    QTableWidget* vectorTable() const { return table_; }
    QListWidget* logList() const { return log_; }
    PinDiagram* pinDiagram() const { return diagram_; }
    QPushButton* testButton() const { return test_; }
    QPushButton* findButton() const { return find_; }
    QLabel* notFoundLabel() const { return notFound_; }
    QLabel* loopLabel() const { return loopCount_; }
    QSpinBox* loopBox() const { return loops_; }
    const Lists& lists() const { return lists_; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    QString tr2(const Msg& m) const;
    void loadLists();
    void showItem(long position);
    void fillTable(const LogicItem& item);
    void setRow(size_t line, uint64_t mask, const QString& text);
    void setSummary(uint64_t mask, const QString& text);
    void logLine(const QString& text, bool red = false);
    void setRunning(bool running, bool find);
    void storeSupply();
    void newItem(bool copy);
    void editItem();
    void deleteItem();
    void exportItems();
    void importItems();
    void testFinished(const TestResult& t, int runs, bool last);
    void findFinished(const FindResult& f);

    LogicDialogContext ctx_;
    Lists lists_;
    long current_ = -1;
    LogicItem item_;  // the item shown, with the supply chosen
    bool found_ = false;

    QLineEdit* search_;
    QLabel* notFound_;
    QListWidget* list_;
    QPushButton *new_, *copy_, *delete_, *edit_, *export_, *import_;
    QButtonGroup* supply_;
    PinDiagram* diagram_;
    QTableWidget* table_;
    QListWidget* log_;
    QProgressBar* progress_;
    QSpinBox* loops_;
    QLabel* loopCount_;
    QPushButton *test_, *find_, *stopButton_, *back_;

    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
};

}  // namespace brenvo::logictest::ui
