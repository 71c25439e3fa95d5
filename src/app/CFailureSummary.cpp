/*
 * Shows the failures of a command in a read-only text box over an optional closing line, with
 * buttons to copy it all or to close. Text joins the list and the closing line again from the
 * widgets themselves, and CopyText puts that on the clipboard, so what is copied is what is shown.
 */
#include "app/CFailureSummary.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vt {

CFailureSummary::CFailureSummary(const QString& text, const QString& closing, QWidget* parent,
                                 const QString& caption)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("failureSummary"));
    setWindowTitle(caption);
    setAccessibleName(QStringLiteral("Pictures that did not load or were damaged"));

    list_ = new QPlainTextEdit(this);
    list_->setObjectName(QStringLiteral("failures"));
    list_->setAccessibleName(QStringLiteral("Failures and their reasons"));
    list_->setReadOnly(true);
    list_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    list_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    list_->setPlainText(text);

    closing_ = new QLabel(closing, this);
    closing_->setObjectName(QStringLiteral("closing"));
    closing_->setTextFormat(Qt::PlainText);
    closing_->setWordWrap(true);
    // An empty closing line is hidden, so that the layout leaves no gap for it.
    closing_->setVisible(!closing.isEmpty());

    auto* buttons = new QDialogButtonBox(this);
    buttons->setObjectName(QStringLiteral("buttons"));
    QPushButton* copy = buttons->addButton(QStringLiteral("&Copy"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("copy"));
    // Without auto-default, Enter still goes to OK when Copy has the focus.
    copy->setAutoDefault(false);
    QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    connect(copy, &QPushButton::clicked, this, &CFailureSummary::CopyText);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addWidget(closing_);
    layout->addWidget(buttons);

    // Wide enough for a usual path and its reason on one line, high enough
    // for a handful of failures (still small beside a 1366 x 768 screen);
    // longer lists scroll.
    const QFontMetrics fm(list_->font());
    // One line more than there are line breaks, held between 4 and 16: one failure on two lines
    // gives 2 and is raised to 4, three give 6, twenty give 40 and are cut to 16.
    const int lines = std::clamp(static_cast<int>(text.count(QLatin1Char('\n'))) + 1, 4, 16);
    list_->setMinimumSize(fm.averageCharWidth() * 80, fm.lineSpacing() * lines + 12);
    ok->setFocus();
}

QString CFailureSummary::Text() const {
    QString text = list_->toPlainText();
    // The line break comes with a closing line only, so that a bare list gets no empty last line.
    if (!closing_->text().isEmpty()) text += QLatin1Char('\n') + closing_->text();
    return text;
}

void CFailureSummary::CopyText() {
    QApplication::clipboard()->setText(Text());
}

}  // namespace vt
