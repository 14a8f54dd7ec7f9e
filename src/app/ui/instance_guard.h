#pragma once
// One window per user folder. The first start holds the lock file and
// listens on a local socket beside it; a later start finds the lock taken,
// asks the first one over the socket to come to the front, and ends.
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <filesystem>
#include <memory>

#include "app/instance_lock.h"

namespace brenvo::app::ui {

class InstanceGuard : public QObject {
    Q_OBJECT
public:
    explicit InstanceGuard(const std::filesystem::path& folder, QObject* parent = nullptr);
    ~InstanceGuard() override;

    bool isFirst() const { return lock_.acquired(); }
    // Second instance: asks the running one to show itself. False when it
    // could not be reached within the time-out.
    bool raiseRunning(int timeoutMs = 2000);

    QString serverName() const { return serverName_; }

signals:
    void raiseRequested();

private:
    InstanceLock lock_;
    QString serverName_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace brenvo::app::ui
