/*
 * Gives group boxes a bordered look with the caption in the top line by answering their style
 * queries from another widget's style. DrawCaptionInBorder finds or creates one proxy style per
 * window and sets it on the frame. When Qt then draws or measures that frame, each override tests
 * the widget with isFrame and passes a match to the pattern's style, with the pattern in the
 * widget's place. The option still carries the frame's own rectangle and caption, so the result
 * fits the real frame.
 */
#include "console/frame_style.h"

#include <memory>

#include <QGroupBox>
#include <QProxyStyle>
#include <QStyleOption>

namespace
{

// Forwards what a frame asks of its style to the style of the pattern frame, as if the
// pattern were asking; everything else goes to the application's style.
class CaptionInBorderStyle : public QProxyStyle
{
public:
    CaptionInBorderStyle() : pattern_(std::make_unique<QGroupBox>())
    {
        pattern_->setObjectName(QStringLiteral("captionInBorderPattern"));
        // The half-em top margin lowers the border to about the middle of the caption, whose
        // origin is the margin, so the line meets the text at half height.
        pattern_->setStyleSheet(QStringLiteral(
            "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.5em; }"
            "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
            " left: 6px; padding: 0px 2px; }"));
        // Qt normally polishes a widget when it is first shown; the pattern never is, so its rules
        // are applied here.
        pattern_->ensurePolished();
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                            QPainter *painter, const QWidget *widget) const override
    {
        if (control == CC_GroupBox && isFrame(widget))
            return sheet()->drawComplexControl(control, option, painter, pattern_.get());
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                         const QWidget *widget) const override
    {
        // Must follow the same route as the drawing, or the contents would be laid out for a
        // different border and caption.
        if (control == CC_GroupBox && isFrame(widget))
            return sheet()->subControlRect(control, option, sub, pattern_.get());
        return QProxyStyle::subControlRect(control, option, sub, widget);
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override
    {
        if (isFrame(widget))
            return sheet()->sizeFromContents(type, option, size, pattern_.get());
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *data) const override
    {
        if (isFrame(widget))
            return sheet()->styleHint(hint, option, pattern_.get(), data);
        return QProxyStyle::styleHint(hint, option, widget, data);
    }

    int pixelMetric(PixelMetric metric, const QStyleOption *option,
                    const QWidget *widget) const override
    {
        if (isFrame(widget))
            return sheet()->pixelMetric(metric, option, pattern_.get());
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (isFrame(widget))
            return sheet()->drawPrimitive(element, option, painter, pattern_.get());
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

private:
    bool isFrame(const QWidget *widget) const
    {
        // A null widget fails the test and gets the application's style. Excluding the pattern
        // keeps a query about it from being forwarded to itself.
        return widget && widget != pattern_.get() && widget->style() == this &&
               qobject_cast<const QGroupBox *>(widget);
    }
    QStyle *sheet() const { return pattern_->style(); }

    std::unique_ptr<QGroupBox> pattern_;
};

} // namespace

void DrawCaptionInBorder(QGroupBox *frame)
{
    // One style for the frames of a window, ended with the window.
    QWidget *window = frame->window();
    const QString name = QStringLiteral("captionInBorderStyle");
    auto *style = window->findChild<QStyle *>(name, Qt::FindDirectChildrenOnly);
    if (!style) {
        style = new CaptionInBorderStyle;
        style->setObjectName(name);
        // QWidget::setStyle takes no ownership, so the window has to own the style. As a direct
        // child it is also found by name when the next frame is passed in.
        style->setParent(window);
    }
    frame->setStyle(style);
}
