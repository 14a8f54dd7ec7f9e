#pragma once
// OK and Cancel of a dialog's button box in the program's language (Qt's own
// texts are English unless a translation is loaded).
#include <QDialogButtonBox>
#include <QPushButton>

namespace brenvo::buffers::ui {

inline void captionButtons(QDialogButtonBox* box, int language) {
    if (QPushButton* ok = box->button(QDialogButtonBox::Ok))
        ok->setText(language == 0 ? QStringLiteral("确定") : QStringLiteral("OK"));
    if (QPushButton* cancel = box->button(QDialogButtonBox::Cancel))
        cancel->setText(language == 0 ? QStringLiteral("取消") : QStringLiteral("Cancel"));
}

}  // namespace brenvo::buffers::ui
