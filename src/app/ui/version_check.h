#pragma once
// The network version check: asks the configured address once at start-up
// and reports when a newer program is announced. Without an address nothing
// is fetched; every failure is silent.
#include <QObject>
#include <QString>

namespace brenvo::app::ui {

class VersionCheck : public QObject {
    Q_OBJECT
public:
    explicit VersionCheck(QObject* parent = nullptr);
    // Starts the fetch; false when there is nothing to ask or no network support.
    bool start(const QString& url);

signals:
    void newerVersionAvailable();
};

}  // namespace brenvo::app::ui
