/*
 * Adds a style icon to the eliding label. The constructor reserves the left contents margin for
 * it; painting lets the base class draw the text in the remaining area and then puts the icon into
 * that margin. The margin reserves only width, so both size hints are raised to at least the
 * icon's height.
 */
#include "infolabel.h"

#include <QPainter>
#include <QStyle>

namespace Tarnix {

static constexpr int iconSpacing = 4;

InfoLabel::InfoLabel(const QString &text, InfoLabelType type, QWidget *parent)
    : ElidingLabel(text, parent), m_type(type)
{
    // The icon sits in the left margin, beside the first line.
    setContentsMargins(iconSize() + iconSpacing, 0, 0, 0);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

InfoLabelType InfoLabel::type() const
{
    return m_type;
}

void InfoLabel::setType(InfoLabelType type)
{
    if (m_type == type)
        return;
    m_type = type;
    update();
}

QIcon InfoLabel::icon() const
{
    return iconForType(m_type, style());
}

QIcon InfoLabel::iconForType(InfoLabelType type, const QStyle *style)
{
    // The start value serves a number outside the enum: 7 matches no case and gives the
    // information icon.
    QStyle::StandardPixmap pixmap = QStyle::SP_MessageBoxInformation;
    switch (type) {
    case InfoLabelType::Information:
        pixmap = QStyle::SP_MessageBoxInformation;
        break;
    case InfoLabelType::Warning:
        pixmap = QStyle::SP_MessageBoxWarning;
        break;
    case InfoLabelType::Error:
        pixmap = QStyle::SP_MessageBoxCritical;
        break;
    case InfoLabelType::Ok:
        pixmap = QStyle::SP_DialogApplyButton;
        break;
    }
    return style ? style->standardIcon(pixmap) : QIcon();
}

int InfoLabel::iconSize() const
{
    return style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
}

QSize InfoLabel::sizeHint() const
{
    const QSize hint = ElidingLabel::sizeHint();
    return {hint.width(), qMax(hint.height(), iconSize())};
}

QSize InfoLabel::minimumSizeHint() const
{
    const QSize hint = ElidingLabel::minimumSizeHint();
    return {hint.width(), qMax(hint.height(), iconSize())};
}

void InfoLabel::paintEvent(QPaintEvent *event)
{
    ElidingLabel::paintEvent(event);
    const int size = iconSize();
    const int lineHeight = fontMetrics().height();
    // Level with the first line when the text has several.
    const int lines = text().count('\n') + 1;
    const int textTop = (height() - lines * lineHeight) / 2;
    // With a height of 60, two lines of 16 and an icon of 20, textTop is 14 and the icon starts at
    // 14 - 2 = 12; with one line it is centred at 20. qMax keeps it from starting above the label.
    const int top = lines > 1 ? qMax(0, textTop + (lineHeight - size) / 2) : (height() - size) / 2;
    QPainter painter(this);
    icon().paint(&painter, QRect(0, top, size, size));
}

} // namespace Tarnix
