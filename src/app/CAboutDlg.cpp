#include "app/CAboutDlg.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <algorithm>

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

    const DialogUnits du(font());
    setFixedSize(du.Size(170, 62));

    auto* iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("icon"));
    const int iconSize = style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this);
    iconLabel->setPixmap(icon.pixmap(iconSize, iconSize));
    iconLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const QRect iconRect = du.Rect(14, 14, 21, 20);
    iconLabel->setGeometry(iconRect.topLeft().x(), iconRect.topLeft().y(),
                           std::max(iconRect.width(), iconSize),
                           std::max(iconRect.height(), iconSize));

    auto* version = new QLabel(QStringLiteral("Vantoreel, Version " VT_VERSION_SHORT), this);
    version->setObjectName(QStringLiteral("version"));
    version->setTextFormat(Qt::PlainText);
    version->setGeometry(du.Rect(42, 14, 114, 8));

    auto* rights = new QLabel(QStringLiteral("Copyright (C) 2026"), this);
    rights->setObjectName(QStringLiteral("rights"));
    rights->setTextFormat(Qt::PlainText);
    rights->setGeometry(du.Rect(42, 26, 114, 8));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setGeometry(du.Rect(113, 41, 50, 14));
    ok->setDefault(true);
    ok->setFocus();
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace vt
