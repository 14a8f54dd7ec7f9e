/*
 * Fetches a version text once from a given address and emits newerVersionAvailable when
 * newerVersionAnnounced finds a newer program announced in it. Errors, oversized replies and
 * builds without Qt Network end quietly, with no signal.
 */
#include "app/ui/version_check.h"

#include "app/status_texts.h"

#ifdef BRENVO_HAVE_QT_NETWORK
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#endif

namespace brenvo::app::ui {

namespace {
constexpr int kTimeoutMs = 10000;
constexpr qint64 kMaxReply = 4096;  // a version text is a few lines
}  // namespace

VersionCheck::VersionCheck(QObject* parent) : QObject(parent) {}

bool VersionCheck::start(const QString& url) {
    if (url.isEmpty()) return false;
#ifdef BRENVO_HAVE_QT_NETWORK
    // The manager is parented to this object, so it lives exactly as long as the check. Each call
    // to start makes one more manager.
    auto* net = new QNetworkAccessManager(this);
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(kTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = net->get(request);
    // Aborting once more than kMaxReply bytes have arrived ends the reply with an error, so the
    // finished handler returns before reading anything.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxReply) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // Scheduled before the error check, so the reply is freed on every path.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) return;
        QByteArray text = reply->read(kMaxReply);
        if (newerVersionAnnounced(std::string_view(text.constData(), size_t(text.size())))) emit newerVersionAvailable();
    });
    return true;
#else
    return false;
#endif
}

}  // namespace brenvo::app::ui
