#pragma once
// The "Self-diagnosis" dialog: the pin table in three blocks (ZIF 1..24,
// ZIF 48..25 facing them, J1..J28), each row PIN, VCC, VPP, GND, IO and
// SHORT with failures in red; the supply summary; a picture of the socket
// with the failing pins marked; CHECK, the progress bar and the verdict.
// A check runs on a thread of its own; the dialog stays open until it ends.
#include <QDialog>
#include <atomic>
#include <filesystem>
#include <thread>

#include "link/programmers.h"
#include "maintenance/self_check.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace brenvo::maintenance::ui {

class SocketPins;

class CDialogSelfChk_VexloC : public QDialog {
    Q_OBJECT
public:
    // Programmer 0 of `table` is checked with the test images of `programFolder`.
    CDialogSelfChk_VexloC(link::ProgrammerTable& table, std::filesystem::path programFolder, int language,
                          QWidget* parent = nullptr);
    ~CDialogSelfChk_VexloC() override;

    void setTimeouts(const SelfCheckTimeouts& t) { timeouts_ = t; }
    // Button 1451.
    void start();
    bool running() const { return running_; }
    // The table as last shown.
    const SelfCheckTable& shown() const { return shown_; }
    bool verdict() const { return pass_; }

    // A pin's cell by pin index and column (0 VCC .. 3 IO, 4 SHORT): its
    // text and whether it is drawn red.
    QString cellText(int pin, int column) const;
    bool cellRed(int pin, int column) const;
    QLabel* resultText() const { return result_; }
    QLabel* summaryCell(int row, int column) const { return summary_[size_t(row)][size_t(column)]; }
    QPushButton* checkButton() const { return check_; }
    QProgressBar* progressBar() const { return progress_; }
    SocketPins* socketPicture() const { return socket_; }
    QTableWidget* pinTable() const { return pins_; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class Bridge;
    void build();
    void showTable(const SelfCheckTable& t);
    void showResult(const QString& text, bool pass);
    void ended();
    // Where a pin's row sits in the table: its row and the first column of its block.
    static std::pair<int, int> place(int pin);

    link::ProgrammerTable& table_;
    std::filesystem::path programFolder_;
    int lang_;
    SelfCheckTimeouts timeouts_;
    SelfCheckTable work_;   // the worker's, between starts
    SelfCheckTable shown_;  // what the screen shows
    bool pass_ = true;
    std::atomic<bool> running_{false};
    std::thread worker_;

    QTableWidget* pins_ = nullptr;
    std::array<QLineEdit*, kPins> shorts_{};
    std::array<std::array<QLabel*, 3>, kSummaryRows> summary_{};
    SocketPins* socket_ = nullptr;
    QLabel* result_ = nullptr;
    QLabel* hint_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* check_ = nullptr;
    QPushButton* exit_ = nullptr;
};

}  // namespace brenvo::maintenance::ui
