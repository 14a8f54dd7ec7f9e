#pragma once
// The "Reflash Firmware" dialog: what runs now (application version,
// programmer model, firmware), Reflash and Back, a status line and a bar.
// Reflash runs the whole refresh on a thread of its own; the user-interface
// thread meanwhile keeps re-reading the programmer table on device notices,
// which is how the refresh sees the programmer leave and come back. The
// dialog stays open until the refresh has ended.
#include <QDialog>
#include <atomic>
#include <filesystem>
#include <thread>

#include "link/programmers.h"
#include "maintenance/firmware_refresh.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace brenvo::maintenance::ui {

class CBootLoadFlash : public QDialog {
    Q_OBJECT
public:
    // `table` is the program's programmer table; `updateFile` the UpdateD.Dat to write.
    CBootLoadFlash(link::ProgrammerTable& table, std::filesystem::path updateFile, int language,
                   QWidget* parent = nullptr);
    ~CBootLoadFlash() override;

    // Tests shorten the waits.
    void setTimeouts(const RefreshTimeouts& t) { timeouts_ = t; }
    // Button 1.
    void start();
    bool running() const { return running_; }
    // The last refresh's outcome (valid once it has ended).
    const RefreshResult& result() const { return result_; }
    // The text of the last message box.
    const QString& lastMessage() const { return lastMessage_; }

    QLabel* statusLine() const { return status_; }
    QLabel* firmwareText() const { return firmware_; }
    QLabel* modelText() const { return model_; }
    QLabel* newVersionText() const { return newVersion_; }
    QPushButton* reflashButton() const { return reflash_; }
    QPushButton* backButton() const { return back_; }
    QProgressBar* progressBar() const { return progress_; }

    void reject() override;

signals:
    // The refresh has ended (the window lists the programmers again).
    void finished(const brenvo::maintenance::RefreshResult& result);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class Bridge;
    void build();
    // The model and firmware lines as the table now has them.
    void showProgrammer();
    void setStatus(const QString& text);
    void showProgress(uint64_t done, uint64_t total);
    void message(const QString& text);
    void ended(const RefreshResult& r);

    link::ProgrammerTable& table_;
    std::filesystem::path file_;
    int lang_;
    RefreshTimeouts timeouts_;
    RefreshResult result_;
    QString lastMessage_;
    std::atomic<bool> running_{false};
    std::thread worker_;

    QLabel* status_ = nullptr;
    QLabel* appVersion_ = nullptr;
    QLabel* model_ = nullptr;
    QLabel* firmware_ = nullptr;
    QLabel* newVersion_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QTimer* eraseTimer_ = nullptr;
    QPushButton* reflash_ = nullptr;
    QPushButton* back_ = nullptr;
};

}  // namespace brenvo::maintenance::ui
