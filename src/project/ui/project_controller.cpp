/*
 * Drives the project menu on top of ProjectSession: `run` maps each command to file dialogs,
 * attribute or password dialogs and a session call, and `report` turns the session's Outcome into
 * a `message` signal and, by default, a message box. A successful open or save-as goes through
 * `opened`, which marks the project open in the core and routes each run's serial counter into the
 * session; `close` and `chipChanged` undo that and hand the counter back to the core's config.
 * Every state change emits `changed`, which refreshes the red protected-mode label in the status
 * bar.
 */
#include "project/ui/project_controller.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QMessageBox>

#include "app/command_routes.h"
#include "common/paths.h"
#include "project/texts.h"
#include "project/ui/project_dialogs.h"

namespace brenvo::project::ui {

namespace {
// Two overloads so that both std::string values and UTF-8 C strings, such as message texts,
// convert without a cast at each call.
QString qs(const std::string& t) { return QString::fromStdString(t); }
QString qs(const char* t) { return QString::fromUtf8(t); }
}  // namespace

ProjectController::ProjectController(app::AppCore& core, app::MainView& view, QWidget* window)
    : QObject(window), core_(core), view_(view), window_(window) {
    auto& s = core_.settings();
    // The session works on the same lock and serial block the settings own, so a run's counter and
    // the project file see one block.
    session_ = std::make_unique<ProjectSession>(view_, s.serialLock(), s.config().serial);
    // Protected mode shows in the status bar as long as it lasts.
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
        status_ = new QLabel(main);
        status_->setObjectName(QStringLiteral("projectStatus"));
        status_->setStyleSheet(QStringLiteral("color: red"));
        main->statusBar()->addPermanentWidget(status_);
        // Hidden until the first `changed` finds the session in protected mode.
        status_->hide();
    }
    // The text is rebuilt on every change, so a language switch or a new project name shows at the
    // next `changed`.
    connect(this, &ProjectController::changed, this, [this] {
        if (!status_) return;
        status_->setText(qs(txt::ProtectedMode.pick(core_.language())) + QStringLiteral("  ") + panelTitle());
        status_->setVisible(session_->protectedMode());
    });
}

ProjectController::~ProjectController() = default;

app::ChipPair ProjectController::pair() const {
    // The current chip's catalogue pair is taken from the recent selection in the config, the same
    // pair the session stamps into headers.
    const auto& r = core_.settings().config().recent;
    return {r.selectedMaker, r.selectedChip};
}

QString ProjectController::panelTitle() const {
    const int lang = core_.language();
    if (!session_->open()) return qs(txt::NoProject.pick(lang));
    return qs(txt::ProjectName.pick(lang)) + qs(session_->header().name);
}

QString ProjectController::titleMark() const {
    if (!session_->protectedMode()) return {};
    // Language 0 gives the Chinese mark, any other number the English one.
    return core_.language() == 0 ? QStringLiteral(" [保护模式]") : QStringLiteral(" [protected]");
}

void ProjectController::report(const Outcome& o, bool box) {
    // Cancelled outcomes and empty messages show nothing at all; otherwise the error flag of the
    // signal is simply `!ok`.
    if (o.cancelled || o.message.empty()) return;
    emit message(qs(o.message), !o.ok);
    if (!box) return;
    if (o.ok)
        QMessageBox::information(window_, QString(), qs(o.message));
    else
        QMessageBox::warning(window_, QString(), qs(o.message));
}

void ProjectController::opened() {
    core_.setProjectOpen(true);
    // The counter of each run now goes into the project file.
    ProjectSession* s = session_.get();
    // The store lambda keeps a raw pointer to the session, which is valid only while this
    // controller's `session_` lives.
    core_.numbering()->setStore([s](const serial::SettingsBytes& b) { return s->storeSerial(b); });
    emit changed();
}

Outcome ProjectController::open(const QString& path) {
    const int lang = core_.language();
    // The session calls this with `again` set after a wrong entry; a Cancel in the dialog comes
    // back as an empty optional.
    auto ask = [this, lang](bool again) { return askPassword(window_, lang, again); };
    Outcome o = session_->openProject(path.toStdString(), pair(), ask, lang);
    if (o) {
        opened();
        emit fileUsed(path);
        emit message(QStringLiteral("load Project: %1").arg(path), false);
        // Where this project's serial numbers go is shown before anything is written there.
        if (const std::string rec = session_->recordPathToShow(); !rec.empty())
            emit message((lang == 0 ? QStringLiteral("序列号记录文件: ") : QStringLiteral("Serial record file: ")) +
                             qs(rec),
                         false);
    }
    return o;
}

Outcome ProjectController::openAndReport(const QString& path) {
    Outcome o = open(path);
    report(o);
    return o;
}

Outcome ProjectController::saveAs(const QString& path, const NewProjectAttributes& a) {
    Outcome o = session_->saveProjectAs(path.toStdString(), pair(), a, core_.language());
    if (o) {
        opened();
        emit fileUsed(path);
    }
    return o;
}

void ProjectController::close() {
    session_->closeProject();
    core_.setProjectOpen(false);
    core_.storeSerialInConfig();
    emit changed();
}

void ProjectController::chipChanged() {
    // Acts only when the session still holds a project but the core's flag is already cleared;
    // unlike `close`, `forget` leaves the buffers alone.
    if (!session_->open() || core_.projectOpen()) return;
    session_->forget();
    core_.storeSerialInConfig();
    emit changed();
}

void ProjectController::run(int command) {
    const int lang = core_.language();
    auto ask = [this, lang](bool again) { return askPassword(window_, lang, again); };
    // Without a selected chip every command but Close project does nothing.
    if (!view_.hasChip() && command != app::cmd::CloseProject) return;
    switch (command) {
        case app::cmd::OpenProject: {
            const QString path = QFileDialog::getOpenFileName(
                window_, lang == 0 ? QStringLiteral("打开工程文件") : QStringLiteral("Open project file"),
                qs((userFolder() / "UserData").string()), QStringLiteral("Project files(*.mpj)"));
            if (path.isEmpty()) return;
            openAndReport(path);
            return;
        }
        case app::cmd::SaveProject:
            // Save with no project open behaves as Save as.
            if (!session_->open()) return run(app::cmd::SaveProjectAs);
            report(session_->saveProject(ask, lang));
            emit changed();
            return;
        case app::cmd::SaveProjectAs: {
            if (session_->protectedMode()) return report({false, false, txt::Protected.pick(lang)});
            QString path = QFileDialog::getSaveFileName(
                window_, lang == 0 ? QStringLiteral("工程另存为") : QStringLiteral("Project save as"),
                qs((userFolder() / "UserData").string()), QStringLiteral("Project file(*.mpj)"));
            if (path.isEmpty()) return;
            // A path that contains ".mpj" or ".MPJ" anywhere is kept; otherwise the extension is
            // added, so "board" becomes "board.mpj".
            if (!path.contains(QStringLiteral(".mpj")) && !path.contains(QStringLiteral(".MPJ")))
                path += QStringLiteral(".mpj");
            ProjectHeader h;
            // The suggested name is the file's base name cut to kNameMax characters.
            h.name = QFileInfo(path).completeBaseName().left(int(kNameMax)).toStdString();
            h.chipName = view_.chip().nameText();
            h.created = h.modified = nowText();
            // A refused save reopens the dialog with the name, description and protection kept;
            // the password fields start empty again.
            for (;;) {
                AttributesDialog d(h, QFileInfo(path).absolutePath().toStdString(), session_->currentBufferCrc(), true,
                                   lang, window_);
                if (d.exec() != QDialog::Accepted) return;
                Outcome o = saveAs(path, {d.name(), d.description(), d.password(), d.confirm(), d.protectedMode()});
                report(o);
                if (o) return;
                // One statement using the comma operator to copy three fields back into the draft
                // header.
                h.name = d.name(), h.description = d.description(), h.protectedMode = d.protectedMode();
            }
        }
        case app::cmd::CloseProject: close(); return;
        case app::cmd::ProjectAttributes: {
            if (!session_->open()) return;
            // Edit mode shows the CRC stored in the header, whereas Save as shows the CRC of the
            // buffers as they are now.
            AttributesDialog d(session_->header(), QFileInfo(qs(session_->path().string())).absolutePath().toStdString(),
                               session_->header().bufferCrc, false, lang, window_);
            if (d.exec() != QDialog::Accepted) return;
            report(session_->editAttributes(d.description(), d.protectedMode(), ask, lang));
            // Protection may have changed, so the status label and title must refresh.
            emit changed();
            return;
        }
        case app::cmd::ChangePassword: {
            if (!session_->open()) return;
            ChangePasswordDialog d(lang, window_);
            if (d.exec() != QDialog::Accepted) return;
            // No `changed` here: a password change alters nothing the label or title show.
            report(session_->changePassword(d.oldPassword(), d.newPassword(), d.confirm(), lang));
            return;
        }
        default: return;
    }
}

}  // namespace brenvo::project::ui
