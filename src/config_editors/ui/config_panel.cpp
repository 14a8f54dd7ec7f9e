/*
 * Builds the configuration page as a scrollable set of Qt widgets from the page model that
 * buildPage derives from the chip, the config buffer and the protection state, and writes each
 * user change back through applyControl. refresh throws away the whole previous page and builds a
 * new one, so widgets never hold state between calls. Every control's signal carries its control
 * id into apply, which stores the value, reports any refusal, emits changed and then schedules a
 * rebuild so the page shows what was stored. A language of 0 selects the Chinese texts.
 */
#include "config_editors/ui/config_panel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <map>

#include "config_editors/config_page.h"

namespace brenvo::config_editors::ui {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// The scroll area resizes its holder widget, and layout_ inside that holder is where refresh
// places each new page_.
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

// The old page is detached and freed with deleteLater rather than deleted at once, because refresh
// can run from inside a slot fired by one of that page's own widgets (see apply), and deleting the
// sender mid-signal would crash.
void ConfigPanel::refresh(int language) {
    language_ = language;
    if (page_) {
        layout_->removeWidget(page_);
        page_->hide();
        page_->deleteLater();
    }
    page_ = new QWidget;
    auto* v = new QVBoxLayout(page_);
    v->setContentsMargins(4, 4, 4, 4);
    // With no chip an empty page is shown, so the panel stays blank instead of keeping stale
    // controls.
    if (!view_.hasChip()) {
        layout_->addWidget(page_);
    page_->show();
        return;
    }
    const auto page = buildPage(view_.chip(), view_.buffers().buffer(buffers::BufferKind::Config),
                                view_.configArea().protection, language);
    // An empty model still goes through the rest of the build, so the label is followed only by
    // the notes and the stretch.
    if (page.empty()) {
        v->addWidget(new QLabel(language == 0 ? QStringLiteral("此芯片没有配置页") : QStringLiteral("This chip has no configuration page")));
    }
    QFont bold = font(), normal = font();
    bold.setBold(true);
    normal.setBold(false);  // set, not inherited from the bold group title
    const QFont mono(QStringLiteral("Courier New"));
    for (const auto& g : page.groups) {
        // A group box shows one line: titles written on two keep both parts.
        QString title = qs(g.value.empty() ? g.title : g.title + "   " + g.value);
        title.replace(QLatin1Char('\n'), QLatin1Char(' '));
        auto* box = new QGroupBox(title, page_);
        box->setFont(bold);
        auto* grid = new QGridLayout(box);
        // Radio buttons share a QButtonGroup per radioSet number within one group box only; equal
        // set numbers in different boxes stay independent.
        std::map<int, QButtonGroup*> radioSets;
        int row = 0, col = 0;
        for (const auto& c : g.controls) {
            // An explicit cell fixes the position: with 3 columns, cell 5 lands at row 1, column
            // 2. Otherwise newRow starts a fresh row only if the current one already has something
            // in it.
            if (c.cell >= 0) row = c.cell / g.columns, col = c.cell % g.columns;
            else if (c.newRow && col != 0) ++row, col = 0;
            QWidget* w = nullptr;
            switch (c.kind) {
                case PageControl::Kind::Box: {
                    auto* b = new QCheckBox(qs(c.caption), box);
                    // The initial state is set before connecting, so building the page never calls
                    // apply.
                    b->setChecked(c.checked);
                    connect(b, &QCheckBox::toggled, this, [this, id = c.id](bool on) { apply(id, on, {}); });
                    w = b;
                    break;
                }
                case PageControl::Kind::Radio: {
                    auto* r = new QRadioButton(qs(c.caption), box);
                    auto*& set = radioSets[c.radioSet];
                    if (!set) set = new QButtonGroup(box);
                    set->addButton(r);
                    r->setChecked(c.checked);
                    // Only the button being turned on reports, so switching within a set gives one
                    // apply, not two.
                    connect(r, &QRadioButton::toggled, this, [this, id = c.id](bool on) {
                        if (on) apply(id, true, {});
                    });
                    w = r;
                    break;
                }
                case PageControl::Kind::List:
                case PageControl::Kind::ReadOnly:
                case PageControl::Kind::HexEdit: {
                    auto* cell = new QWidget(box);
                    auto* h = new QHBoxLayout(cell);
                    h->setContentsMargins(0, 0, 0, 0);
                    if (!c.caption.empty()) {
                        auto* label = new QLabel(qs(c.caption), cell);
                        label->setFont(normal);
                        // Captions of ReadOnly fields always look enabled, whatever c.enabled
                        // says.
                        label->setEnabled(c.enabled || c.kind == PageControl::Kind::ReadOnly);
                        h->addWidget(label);
                    }
                    QWidget* field = nullptr;
                    if (c.kind == PageControl::Kind::List) {
                        auto* list = new QComboBox(cell);
                        for (const auto& item : c.items) list->addItem(qs(item));
                        // Set before the connection below, so the initial index does not trigger a
                        // store; the chosen index goes to apply as decimal text.
                        list->setCurrentIndex(c.selected);
                        connect(list, &QComboBox::currentIndexChanged, this,
                                [this, id = c.id](int i) { apply(id, false, QString::number(i)); });
                        field = list;
                    } else {
                        auto* e = new QLineEdit(qs(c.text), cell);
                        e->setFont(mono);
                        if (c.kind == PageControl::Kind::ReadOnly) {
                            e->setReadOnly(true);
                            // A read-only field is made wide enough for its text plus four digit
                            // widths.
                            e->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('0')) * (int(c.text.size()) + 4));
                        } else {
                            // Hex fields accept only hex digits up to maxChars, and are sized for
                            // maxChars plus three digit widths.
                            e->setMaxLength(c.maxChars);
                            e->setValidator(new QRegularExpressionValidator(
                                QRegularExpression(QStringLiteral("[0-9A-Fa-f]*")), e));
                            e->setFixedWidth(fontMetrics().horizontalAdvance(QLatin1Char('0')) * (c.maxChars + 3));
                            // A field is stored only when complete and valid: on leaving it.
                            connect(e, &QLineEdit::editingFinished, this,
                                    [this, e, id = c.id] { apply(id, false, e->text()); });
                        }
                        field = e;
                    }
                    field->setObjectName(QStringLiteral("cfg%1").arg(c.id));
                    field->setEnabled(c.enabled || c.kind == PageControl::Kind::ReadOnly);
                    h->addWidget(field);
                    h->addStretch(1);
                    grid->addWidget(cell, row, col);
                    break;
                }
            }
            if (w) {
                w->setFont(normal);
                w->setObjectName(QStringLiteral("cfg%1").arg(c.id));
                w->setEnabled(c.enabled);
                grid->addWidget(w, row, col);
            }
            // Every control, whatever its kind, takes one cell, and the column wraps to the next
            // row at g.columns.
            if (++col == g.columns) ++row, col = 0;
        }
        for (int i = 0; i < g.columns; ++i) grid->setColumnStretch(i, 1);
        v->addWidget(box);
    }
    for (const auto& n : page.notes) v->addWidget(new QLabel(qs(n), page_));
    if (!page.note.empty()) v->addWidget(new QLabel(qs(page.note), page_));
    v->addStretch(1);
    layout_->addWidget(page_);
    page_->show();
}

// A leased buffer or protected project rejects the edit by rebuilding, which puts the widget back
// to the stored value. applyControl returns no value when the edit was accepted; an empty text
// means refused without a message, and a non-empty text is shown. Only accepted edits are noted as
// config values set. changed is emitted in every case after the early return.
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
