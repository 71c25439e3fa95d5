// The pictures of one command that did not load or were taken with damage,
// told once: each file as "Failed to load PATH" (or "Damaged: PATH") with its
// reason on the next line, in a scrollable list that "Copy" puts on the
// clipboard, and a closing line below it.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vt {

class CFailureSummary : public QDialog {
    Q_OBJECT
  public:
    // text: the list, one failure per two lines; closing: shown below it
    // (nothing when empty); caption: the window's title.
    CFailureSummary(const QString& text, const QString& closing, QWidget* parent = nullptr,
                    const QString& caption = QStringLiteral("FAILURE"));

    QString Text() const;

  public slots:
    // Puts the whole list (and the closing line) on the clipboard.
    void CopyText();

  private:
    QPlainTextEdit* list_ = nullptr;
    QLabel* closing_ = nullptr;
};

}  // namespace vt
