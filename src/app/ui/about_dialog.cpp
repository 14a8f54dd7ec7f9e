/*
 * Builds the About box from the programmer's about texts: a bold program title, then one
 * selectable label per line of product, model, version, device code, distributor and contact, then
 * an OK button. The dialog's title follows the language.
 */
#include "app/ui/about_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include "app/app_version.h"
#include "common/text.h"

namespace brenvo::app::ui {

namespace {
constexpr Msg kTitle{"关于 Brenvo", "About Brenvo"};
}

AboutDialog::AboutDialog(const link::AboutData& t, int language, QWidget* parent) : QDialog(parent) {
    setObjectName("about");
    setWindowTitle(QString::fromUtf8(kTitle.pick(language)));
    auto* layout = new QVBoxLayout(this);
    // Adds one label under the previous ones. It is hidden while its text is empty, so a missing
    // line leaves no gap. The label is returned so a caller can adjust it further.
    auto add = [&](const std::string& text, const char* name, bool bold = false) {
        auto* l = new QLabel(QString::fromStdString(text), this);
        l->setObjectName(name);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        if (bold) {
            QFont f = l->font();
            f.setBold(true);
            // The title is drawn 1.3 times the label's normal point size, so a 9-point font
            // becomes about 11.7 points.
            f.setPointSizeF(f.pointSizeF() * 1.3);
            l->setFont(f);
        }
        l->setVisible(!text.empty());
        layout->addWidget(l);
        return l;
    };
    add(kWindowTitle, "title", true);
    add(t.title, "product");
    add(t.modelLine, "model");
    add(t.versionLine, "version");
    add(t.deviceLine, "deviceCode");
    add(t.distributorLine, "distributor");  // hidden while empty
    add(t.contact, "contact")->setWordWrap(true);
    setMinimumWidth(420);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

}  // namespace brenvo::app::ui
