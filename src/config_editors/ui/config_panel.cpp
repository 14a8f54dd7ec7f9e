#include "config_editors/ui/config_panel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "config_editors/config_page.h"

namespace brenvo::config_editors::ui {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

ConfigPanel::ConfigPanel(app::MainView& view, QWidget* parent) : QWidget(parent), view_(view) {
    setObjectName(QStringLiteral("configPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* holder = new QWidget;
    layout_ = new QVBoxLayout(holder);
    scroll->setWidget(holder);
}

void ConfigPanel::refresh(int language) {
    language_ = language;
    if (page_) {
        layout_->removeWidget(page_);
        page_->deleteLater();
    }
    page_ = new QWidget;
    auto* v = new QVBoxLayout(page_);
    v->setContentsMargins(4, 4, 4, 4);
    if (!view_.hasChip()) {
        layout_->addWidget(page_);
        return;
    }
    const auto page = buildPage(view_.chip(), view_.buffers().buffer(buffers::BufferKind::Config),
                                view_.configArea().protection, language);
    if (page.empty()) {
        v->addWidget(new QLabel(language == 0 ? QStringLiteral("此芯片没有配置页") : QStringLiteral("This chip has no configuration page")));
    }
    QFont bold = font();
    bold.setBold(true);
    for (const auto& g : page.groups) {
        auto* box = new QGroupBox(qs(g.value.empty() ? g.title : g.title + "   " + g.value), page_);
        box->setFont(bold);
        auto* grid = new QGridLayout(box);
        int i = 0;
        for (const auto& c : g.controls) {
            const int row = i / g.columns, col = i % g.columns;
            ++i;
            if (c.kind == PageControl::Kind::Box) {
                auto* b = new QCheckBox(qs(c.caption), box);
                b->setFont(font());
                b->setObjectName(QStringLiteral("cfg%1").arg(c.id));
                b->setChecked(c.checked);
                b->setEnabled(c.enabled);
                connect(b, &QCheckBox::toggled, this, [this, id = c.id](bool on) { apply(id, on, {}); });
                grid->addWidget(b, row, col);
            } else {
                auto* cell = new QWidget(box);
                auto* h = new QHBoxLayout(cell);
                h->setContentsMargins(0, 0, 0, 0);
                auto* label = new QLabel(qs(c.caption), cell);
                label->setFont(font());
                auto* e = new QLineEdit(qs(c.text), cell);
                e->setFont(QFont(QStringLiteral("Courier New")));
                e->setObjectName(QStringLiteral("cfg%1").arg(c.id));
                e->setMaxLength(c.maxChars);
                e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]*")), e));
                e->setEnabled(c.enabled);
                e->setFixedWidth(fontMetrics().horizontalAdvance(QLatin1Char('0')) * (c.maxChars + 3));
                // A field is stored only when complete and valid: on leaving it.
                connect(e, &QLineEdit::editingFinished, this, [this, e, id = c.id] { apply(id, false, e->text()); });
                h->addWidget(label);
                h->addWidget(e);
                h->addStretch(1);
                grid->addWidget(cell, row, col);
            }
        }
        v->addWidget(box);
    }
    if (!page.note.empty()) v->addWidget(new QLabel(qs(page.note), page_));
    v->addStretch(1);
    layout_->addWidget(page_);
}

void ConfigPanel::apply(int id, bool checked, const QString& text) {
    auto& b = view_.buffers();
    if (b.leased() || view_.protectedProject()) return refresh(language_);
    auto refused = applyControl(view_.chip(), b.buffer(buffers::BufferKind::Config), view_.configArea().protection, id,
                                checked, text.toStdString(), language_);
    if (refused && !refused->empty()) emit message(qs(*refused));
    if (!refused) b.noteConfigValuesSet();
    // The group's value line follows the bits; an edit shows what is stored.
    QTimer::singleShot(0, this, [this] { refresh(language_); });
    emit changed();
}

}  // namespace brenvo::config_editors::ui
