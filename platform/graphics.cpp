/*
 * Draws into a QPainter in coordinates relative to the area's top-left corner, using a colour and
 * text settings that the setters keep in the object. Each outline, line and text call sets its pen
 * or font between save and restore, so the painter's state is the caller's again afterwards.
 * StringWidth builds the same font as applyFont without touching the painter.
 */
#include "platform/graphics.h"

#include "platform/control.h"

#include <QFont>
#include <QFontMetrics>

namespace vt {

Graphics::Graphics(QPainter &painter, const QRect &area) : painter_(painter), area_(area) {}

void Graphics::SetForeColor(const Color &c) {
    fore_ = c;
    foreSet_ = true;
}

void Graphics::SetTextSize(double px) { textSize_ = px; }
void Graphics::SetTextFont(const std::string &family) { textFont_ = family; }
void Graphics::SetBold(bool v) { bold_ = v; }

void Graphics::applyFont() {
    QFont f = painter_.font();
    // Pixel size rounds to the nearest whole pixel, so 12.6 gives 13. A size of 0 or less keeps
    // the painter's own size.
    if (textSize_ > 0) f.setPixelSize(static_cast<int>(textSize_ + 0.5));
    f.setBold(bold_);
    painter_.setFont(f);
}

void Graphics::FillRect(int x, int y, int w, int h) {
    painter_.fillRect(QRect(area_.left() + x, area_.top() + y, w, h), QColor(fore_.r, fore_.g, fore_.b));
}

void Graphics::DrawRect(int x, int y, int w, int h) {
    painter_.save();
    painter_.setPen(QColor(fore_.r, fore_.g, fore_.b));
    painter_.setBrush(Qt::NoBrush);
    // With a one-pixel pen, Qt's outlined rectangle covers one pixel more than its width. So w 10
    // becomes 9, and the outline spans exactly 10 pixels.
    painter_.drawRect(QRect(area_.left() + x, area_.top() + y, w - 1, h - 1));
    painter_.restore();
}

void Graphics::DrawLine(int x1, int y1, int x2, int y2) {
    painter_.save();
    painter_.setPen(QColor(fore_.r, fore_.g, fore_.b));
    painter_.drawLine(area_.left() + x1, area_.top() + y1, area_.left() + x2, area_.top() + y2);
    painter_.restore();
}

void Graphics::DrawString(const std::string &text, int x, int y) {
    painter_.save();
    applyFont();
    painter_.setPen(QColor(fore_.r, fore_.g, fore_.b));
    painter_.drawText(QPoint(area_.left() + x, area_.top() + y), ToQString(text));
    painter_.restore();
}

int Graphics::StringWidth(const std::string &text) const {
    QFont f = painter_.font();
    if (textSize_ > 0) f.setPixelSize(static_cast<int>(textSize_ + 0.5));
    f.setBold(bold_);
    return QFontMetrics(f).horizontalAdvance(ToQString(text));
}

} // namespace vt
