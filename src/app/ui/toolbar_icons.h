#pragma once
// The toolbar buttons of the two toolbars (Chinese and English): each image
// carries a small picture and the button's word in its language.
#include <QIcon>
#include <QString>
#include <QStyle>
#include <vector>

namespace brenvo::app::ui {

struct ToolbarButton {
    int command;
    QStyle::StandardPixmap picture;
    const char* zh;
    const char* en;
};

// The buttons in order; command 0 is a separator.
const std::vector<ToolbarButton>& toolbarButtons();

// A 48 x 24 image (at the given device pixel ratio) with the picture above the word.
QIcon toolbarIcon(const QStyle* style, QStyle::StandardPixmap picture, const QString& word, qreal pixelRatio);

}  // namespace brenvo::app::ui
