// Dialog units: the layout of the dialogs is given in units of the dialog
// font, a quarter of its average character width across and an eighth of its
// height down, so the dialogs keep their proportions with any font.
#pragma once

#include <QRect>
#include <QSize>

class QFont;

namespace vt {

class DialogUnits {
  public:
    // Base units measured from the font: the average width of the 52 Latin
    // letters (rounded) and the character height.
    explicit DialogUnits(const QFont& font);
    // Base units given directly (a horizontal and a vertical base in pixels).
    DialogUnits(int baseX, int baseY);

    int BaseX() const { return baseX_; }
    int BaseY() const { return baseY_; }

    // Pixels for a horizontal or vertical distance in dialog units, rounded
    // to the nearest pixel.
    int X(int units) const;
    int Y(int units) const;
    QSize Size(int width, int height) const { return {X(width), Y(height)}; }
    QRect Rect(int x, int y, int width, int height) const {
        return {X(x), Y(y), X(width), Y(height)};
    }

  private:
    int baseX_;
    int baseY_;
};

}  // namespace vt
