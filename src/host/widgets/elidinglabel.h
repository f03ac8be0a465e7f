// A label that shortens each line of its text with an ellipsis when it is too narrow, and then
// shows the whole text as its tool tip.
#pragma once

#include <host/tarnixhost_global.h>

#include <QLabel>

namespace Tarnix {

class TARNIX_HOST_EXPORT ElidingLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidingLabel(QWidget *parent = nullptr);
    explicit ElidingLabel(const QString &text, QWidget *parent = nullptr);

    // Qt::ElideNone paints like a plain QLabel (which also wraps words when asked to).
    Qt::TextElideMode elideMode() const;
    void setElideMode(Qt::TextElideMode mode);

    // The text as painted into the given width (the whole text for ElideNone).
    QString elidedText(int width) const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool elides() const;
    void updateToolTip();

    Qt::TextElideMode m_elideMode = Qt::ElideRight;
    bool m_ownToolTip = false;
};

} // namespace Tarnix
