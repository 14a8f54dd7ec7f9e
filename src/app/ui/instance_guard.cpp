#include "app/ui/instance_guard.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>

namespace brenvo::app::ui {

namespace {
constexpr QByteArrayView kRaise = "raise\n";

// The socket lives in the user folder; a path too long for a socket address
// falls back to a name derived from the folder.
QString socketName(const std::filesystem::path& folder) {
    QString path = QString::fromStdString((folder / "brenvo.sock").string());
    if (path.toUtf8().size() < 100) return path;
    auto hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return QStringLiteral("brenvo-") + QString::fromLatin1(hash);
}
}  // namespace

InstanceGuard::InstanceGuard(const std::filesystem::path& folder, QObject* parent)
    : QObject(parent), lock_(folder), serverName_(socketName(folder)) {
    if (!isFirst()) return;
    // We hold the lock, so a socket file left here belongs to a crashed run.
    QLocalServer::removeServer(serverName_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            auto handle = [this, s] {
                if (!s->canReadLine()) return;
                if (s->readLine() == kRaise.toByteArray()) emit raiseRequested();
                s->disconnectFromServer();
            };
            connect(s, &QLocalSocket::readyRead, this, handle);
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            handle();
        }
    });
    server_->listen(serverName_);
}

InstanceGuard::~InstanceGuard() = default;

bool InstanceGuard::raiseRunning(int timeoutMs) {
    // The first instance listens moments after taking the lock; a start in
    // between retries briefly. No window exists yet, so waiting blocks nothing.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(serverName_);
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
            socket.write(kRaise.data(), kRaise.size());
            socket.flush();
            socket.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime())));
            socket.disconnectFromServer();
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

}  // namespace brenvo::app::ui
