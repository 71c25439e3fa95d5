/*
 * Measures a font once into two integer base units, then scales every distance from those alone.
 */
#include "app/DialogUnits.h"

#include <QFont>
#include <QFontMetrics>
#include <QString>

namespace vt {
namespace {

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDivRound(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    // Division truncates toward zero, so half takes the product's sign: -18 / 4 becomes -20 / 4 =
    // -5.
    const long long q = product >= 0 ? (product + half) / c : (product - half) / c;
    return static_cast<int>(q);
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Adding 1 before halving rounds the average: 340 pixels give 13, then 7.
    baseX_ = (letters / 26 + 1) / 2;
    baseY_ = metrics.height();
    if (baseX_ < 1) baseX_ = 1;
    if (baseY_ < 1) baseY_ = 1;
}

DialogUnits::DialogUnits(int baseX, int baseY) : baseX_(baseX), baseY_(baseY) {}

int DialogUnits::X(int units) const {
    return MulDivRound(units, baseX_, 4);
}

int DialogUnits::Y(int units) const {
    // With base 15, 7 units give 105 / 8, so 13 pixels.
    return MulDivRound(units, baseY_, 8);
}

}  // namespace vt
