/*
 * Paints plain text with each line cut to the width inside the margins, and shows the whole text
 * as tool tip while something is cut. elides() chooses between this drawing and QLabel's own;
 * elidedText() serves both the painting and the tool tip, so the two agree.
 */
#include "elidinglabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

namespace Tarnix {

ElidingLabel::ElidingLabel(QWidget *parent) : ElidingLabel({}, parent) { }

ElidingLabel::ElidingLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

Qt::TextElideMode ElidingLabel::elideMode() const
{
    return m_elideMode;
}

void ElidingLabel::setElideMode(Qt::TextElideMode mode)
{
    m_elideMode = mode;
    // The minimum width depends on the mode, so the surrounding layout must ask for it again.
    updateGeometry();
    updateToolTip();
    update();
}

bool ElidingLabel::elides() const
{
    // Rich text and word wrap lay themselves out; only plain lines are shortened.
    return m_elideMode != Qt::ElideNone && !wordWrap() && textFormat() != Qt::RichText
        && !(textFormat() == Qt::AutoText && Qt::mightBeRichText(text()));
}

QString ElidingLabel::elidedText(int width) const
{
    if (!elides())
        return text();
    const QFontMetrics metrics = fontMetrics();
    QStringList lines = text().split('\n');
    for (QString &line : lines)
        line = metrics.elidedText(line, m_elideMode, width);
    return lines.join('\n');
}

QSize ElidingLabel::minimumSizeHint() const
{
    if (!elides())
        return QLabel::minimumSizeHint();
    // Narrow enough for an ellipsis; the height of all lines.
    const QSize hint = QLabel::minimumSizeHint();
    const QMargins margins = contentsMargins();
    const int ellipsis = fontMetrics().horizontalAdvance(QStringLiteral("\u2026"));
    // With a hint of 200, an ellipsis of 12, a left margin of 20 and no other margins, the minimum
    // is 32; a text whose hint is only 25 keeps 25.
    return {qMin(hint.width(), ellipsis + margins.left() + margins.right() + 2 * margin()),
            hint.height()};
}

void ElidingLabel::paintEvent(QPaintEvent *event)
{
    // QLabel::setText is not virtual: a new text is first seen here.
    updateToolTip();
    if (!elides()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    // Must stay the same rectangle as in updateToolTip(), or the tool tip would not match what is
    // painted.
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString shown = elidedText(area.width());
    style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), shown, foregroundRole());
}

void ElidingLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateToolTip();
}

void ElidingLabel::updateToolTip()
{
    // A tool tip set by someone else is left alone.
    if (!m_ownToolTip && !toolTip().isEmpty())
        return;
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const bool shortened = elides() && elidedText(area.width()) != text();
    setToolTip(shortened ? text() : QString());
    // Remembers whose tool tip it is: only while this is true may a tool tip that is not empty be
    // replaced or cleared here.
    m_ownToolTip = shortened;
}

} // namespace Tarnix
