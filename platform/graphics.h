#pragma once
// Graphics: what a paint event draws through (a list cell, a canvas).
//
// Coordinates are relative to the painted area's top-left corner. ForeColor is
// the colour of the next FillRect/DrawRect/DrawString; a cell text painter may
// also just set ForeColor and leave the drawing to the list, which then draws
// the text in that colour (foreColorSet() tells whether it was set).
#include "platform/records.h"

#include <QPainter>
#include <QRect>

#include <string>

namespace vt {

class Graphics {
public:
    Graphics(QPainter &painter, const QRect &area);

    int Width() const { return area_.width(); }
    int Height() const { return area_.height(); }

    Color ForeColor() const { return fore_; }
    void SetForeColor(const Color &c);
    bool foreColorSet() const { return foreSet_; }

    double TextSize() const { return textSize_; }
    void SetTextSize(double px);
    const std::string &TextFont() const { return textFont_; }
    void SetTextFont(const std::string &family);
    bool Bold() const { return bold_; }
    void SetBold(bool v);

    void FillRect(int x, int y, int w, int h);
    void DrawRect(int x, int y, int w, int h);
    void DrawLine(int x1, int y1, int x2, int y2);
    // `y` is the text baseline. The text is drawn as plain text; invalid
    // UTF-8 is shown lossily.
    void DrawString(const std::string &text, int x, int y);
    int StringWidth(const std::string &text) const;

    QPainter &painter() { return painter_; }
    const QRect &area() const { return area_; }

private:
    void applyFont();

    QPainter &painter_;
    QRect area_;
    Color fore_{0, 0, 0};
    bool foreSet_ = false;
    double textSize_ = 0;
    std::string textFont_;
    bool bold_ = false;
};

} // namespace vt
