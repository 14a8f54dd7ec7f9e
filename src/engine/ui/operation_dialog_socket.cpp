// The operation dialog's socket side: the picture of the contacts, the
// bad-pin question docked under it, and the adapter line.
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/check_texts.h"
#include "engine/pin_check.h"
#include "engine/socket_maps.h"
#include "engine/ui/operation_dialog.h"
#include "engine/ui/socket_picture.h"

namespace brenvo::engine::ui {

// Width of the chip's socket map, or 0 when its pinMap has no map.
unsigned socketFootprint(const catalog::ChipRecord& chip) {
    const SocketMap* m = socketMap(chip.pinMap);
    return m ? m->width : 0;
}

void OperationDialog::showPins(const PinReport& report) { socket_->setReport(report); }

// The report is shown first, so the bad contacts are marked while the question is up.
void OperationDialog::askPins(const PinReport& report, std::function<void(PinChoice)> answer) {
    socket_->setReport(report);
    // Any nonzero language index gives the English button texts.
    socket_->ask(lang_ != 0, [this, answer = std::move(answer)](PinChoice c) {
        // Retry clears the marks the worker is about to check again.
        if (c == PinChoice::Retry) socket_->setReport(PinReport{});
        answer(c);
    });
}

void OperationDialog::buildAdapterLine(QVBoxLayout* top) {
    const auto& chip = ctx_.view.chip();
    const std::string line = adapterLine(chip, lang_);
    // No line is added when adapterLine gives nothing, or when the adapter index is 0 and the
    // package value is not negative.
    if (line.empty() || (chip.adapterIndex() == 0 && int32_t(chip.package) >= 0)) return;
    auto* row = new QHBoxLayout;
    adapterText_ = new QLabel(QString::fromStdString(line), this);
    adapterText_->setObjectName(QStringLiteral("adapterLine"));
    auto* view = new QPushButton(QString::fromUtf8(txt::ViewAdapter.pick(lang_)), this);
    view->setObjectName(QStringLiteral("viewAdapter"));  // 1142
    // The line is captured by value, so the box shows the text from when the dialog was built.
    connect(view, &QPushButton::clicked, this, [this, line] {
        QMessageBox::information(this, QString::fromUtf8(txt::ViewAdapter.pick(lang_)), QString::fromStdString(line));
    });
    row->addWidget(adapterText_, 1);
    row->addWidget(view);
    top->addLayout(row);
}

}  // namespace brenvo::engine::ui
