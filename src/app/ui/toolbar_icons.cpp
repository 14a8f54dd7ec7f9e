/*
 * Builds the toolbar's button table and draws the image for each button. toolbarButtons hands out
 * one shared table whose entries pair a command number with a standard style picture and the
 * button's Chinese and English words. Entries with command 0 and null words mark the places of
 * separators. A caller walks the table and, for every other entry, calls toolbarIcon with the word
 * of the language shown to paint that entry's image.
 */
#include "app/ui/toolbar_icons.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace brenvo::app::ui {

const std::vector<ToolbarButton>& toolbarButtons() {
    // A function-local static, built on the first call; every later caller gets the same vector.
    static const std::vector<ToolbarButton> kButtons{
        {57601, QStyle::SP_DialogOpenButton, "打开", "Open"},
        {1007, QStyle::SP_DialogSaveButton, "保存", "Save"},
        {0, {}, nullptr, nullptr},
        {1030, QStyle::SP_FileDialogContentsView, "选择", "Select"},
        {32798, QStyle::SP_MessageBoxInformation, "读ID", "ID"},
        {0, {}, nullptr, nullptr},
        {1002, QStyle::SP_ArrowUp, "读取", "Read"},
        {1005, QStyle::SP_DialogApplyButton, "校验", "Verify"},
        {1003, QStyle::SP_ArrowDown, "编程", "Prog"},
        {32796, QStyle::SP_TrashIcon, "擦除", "Erase"},
        {32801, QStyle::SP_FileIcon, "查空", "Blank"},
        {0, {}, nullptr, nullptr},
        {32826, QStyle::SP_DirOpenIcon, "工程", "Project"},
        {32807, QStyle::SP_FileDialogListView, "编号", "SN"},
        {0, {}, nullptr, nullptr},
        {57664, QStyle::SP_MessageBoxQuestion, "关于", "About"},
    };
    return kButtons;
}

QIcon toolbarIcon(const QStyle* style, QStyle::StandardPixmap picture, const QString& word, qreal pixelRatio) {
    constexpr int kW = 48, kH = 24, kPicture = 13;
    // The pixmap is sized in device pixels, while painting uses the 48 x 24 logical grid. At ratio
    // 2 the pixmap is 96 x 48.
    QPixmap pm(int(kW * pixelRatio), int(kH * pixelRatio));
    pm.setDevicePixelRatio(pixelRatio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The picture is centred across the top: (48 - 13) / 2 = 17, so it covers x 17 to 29 and y 0
    // to 12.
    style->standardIcon(picture).paint(&p, QRect((kW - kPicture) / 2, 0, kPicture, kPicture));
    QFont f = p.font();
    f.setPixelSize(10);
    p.setFont(f);
    p.setPen(Qt::black);
    // The word is centred in the 11-pixel band left below the picture.
    p.drawText(QRect(0, kPicture, kW, kH - kPicture), Qt::AlignHCenter | Qt::AlignVCenter, word);
    p.end();
    return QIcon(pm);
}

}  // namespace brenvo::app::ui
