/*
 * Builds a small dialog of fixed size from rectangles given in dialog units, with an icon on the
 * left, four texts beside it and an OK button. Everything happens once in the constructor; the
 * child widgets belong to the dialog, so Qt deletes them with it.
 */
#include "app/CAboutDlg.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <algorithm>

#include "Licence.h"
#include "app/AppIcon.h"
#include "app/DialogUnits.h"

namespace vt {

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QStringLiteral("About Vantoreel"));
    const QIcon icon = AppIcon();
    setWindowIcon(icon);

    // The units come from the dialog's font, so the rectangles below grow with it. A change of one
    // rectangle has to be checked against its neighbours, since no layout moves them apart.
    const DialogUnits du(font());
    setFixedSize(du.Size(206, 102));

    auto* iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("icon"));
    const int iconSize = style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this);
    iconLabel->setPixmap(icon.pixmap(iconSize, iconSize));
    iconLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const QRect iconRect = du.Rect(14, 14, 21, 20);
    // The label takes the larger of the two in each direction, so that the icon is not cut off:
    // with a rectangle of 42 x 40 pixels and an icon size of 48, it becomes 48 x 48.
    iconLabel->setGeometry(iconRect.topLeft().x(), iconRect.topLeft().y(),
                           std::max(iconRect.width(), iconSize),
                           std::max(iconRect.height(), iconSize));

    // The version as `vantoreel --version` prints it.
    auto* version = new QLabel(QStringLiteral("Vantoreel, Version " VT_VERSION), this);
    version->setObjectName(QStringLiteral("version"));
    version->setTextFormat(Qt::PlainText);
    version->setGeometry(du.Rect(42, 14, 156, 8));

    auto* purpose = new QLabel(
        QStringLiteral("Turns pictures into reels for 480 \u00d7 272 RGB565 displays."), this);
    purpose->setObjectName(QStringLiteral("purpose"));
    purpose->setTextFormat(Qt::PlainText);
    purpose->setWordWrap(true);
    purpose->setGeometry(du.Rect(42, 26, 156, 18));

    auto* rights = new QLabel(QString::fromLatin1(kCopyrightNotice), this);
    rights->setObjectName(QStringLiteral("rights"));
    rights->setTextFormat(Qt::PlainText);
    rights->setWordWrap(true);
    rights->setGeometry(du.Rect(42, 48, 156, 8));

    // As --version says it; the package's copyright file holds the text.
    auto* licence = new QLabel(QString::fromLatin1(kLicenceNotice), this);
    licence->setObjectName(QStringLiteral("licence"));
    licence->setTextFormat(Qt::PlainText);
    licence->setWordWrap(true);
    licence->setGeometry(du.Rect(42, 60, 156, 18));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setGeometry(du.Rect(149, 82, 50, 14));
    ok->setDefault(true);
    // Default button and focus together let both Enter and Space close the box.
    ok->setFocus();
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace vt
