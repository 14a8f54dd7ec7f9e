#pragma once
// The project menu of the main window: the six commands with their file
// dialogs, password entry and attribute dialogs, over the core project
// session. While a project is open its file takes the auto-serial counter.
#include <QObject>
#include <QString>
#include <memory>

#include "app/app_core.h"
#include "project/project_session.h"

class QLabel;
class QWidget;

namespace brenvo::project::ui {

class ProjectController : public QObject {
    Q_OBJECT
public:
    ProjectController(app::AppCore& core, app::MainView& view, QWidget* window);
    ~ProjectController() override;

    ProjectSession& session() { return *session_; }
    // 32826 open, 32827 save, 32828 save as, 32829 close, 32830 attributes, 32831 password.
    void run(int command);
    // The file-less steps, for scripts and tests.
    Outcome open(const QString& path);
    // `open` with its outcome told as the Open command tells it.
    Outcome openAndReport(const QString& path);
    Outcome saveAs(const QString& path, const NewProjectAttributes& a);
    void close();
    // Another chip was chosen: the project is gone, its buffers stay.
    void chipChanged();
    // "Project Name: NAME" or "IC Information (No Project opened)".
    QString panelTitle() const;
    // The window title's mark: " [protected]" while a protected project is open.
    QString titleMark() const;

signals:
    void changed();
    // A project file was opened or written (for the recent-file list).
    void fileUsed(const QString& path);
    void message(const QString& text, bool error);

private:
    void opened();
    void report(const Outcome& o, bool box = true);
    app::ChipPair pair() const;

    app::AppCore& core_;
    app::MainView& view_;
    QWidget* window_;
    std::unique_ptr<ProjectSession> session_;
    QLabel* status_ = nullptr;
};

}  // namespace brenvo::project::ui
