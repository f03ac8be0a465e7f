// A label with an icon that says what kind of message it shows.
#pragma once

#include "elidinglabel.h"

#include <QIcon>

namespace Tarnix {

// The values are stable: callers store and pass them as numbers.
enum class InfoLabelType {
    Information = 0, // the style's information icon
    Warning = 1, // the style's warning icon
    Error = 2, // the style's critical icon
    Ok = 3 // the style's apply (check mark) icon
};

class TARNIX_HOST_EXPORT InfoLabel : public ElidingLabel
{
    Q_OBJECT

public:
    explicit InfoLabel(const QString &text = {}, InfoLabelType type = InfoLabelType::Information,
                       QWidget *parent = nullptr);

    InfoLabelType type() const;
    void setType(InfoLabelType type);

    // The icon painted for the current type.
    QIcon icon() const;
    static QIcon iconForType(InfoLabelType type, const QStyle *style);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int iconSize() const;

    InfoLabelType m_type = InfoLabelType::Information;
};

} // namespace Tarnix
