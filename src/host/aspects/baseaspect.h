// A setting with a stored value, an edited ("volatile") value and editors made on demand.
//
// Editing in an editor changes the volatile value at once (volatileValueChanged); apply() makes
// it the value (changed), cancel() goes back to the value. Values may be read from any thread;
// editors live on the GUI thread.
#pragma once

#include <host/settings/store.h>
#include <host/tarnixhost_global.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

QT_BEGIN_NAMESPACE
class QLabel;
class QWidget;
QT_END_NAMESPACE

namespace Layouting {
class Layout;
}

namespace Tarnix {

// Whether a setter emits the change signals.
enum class Announcement { DoEmit = 0, NoEmit = 1 };

class TARNIX_HOST_EXPORT BaseAspect : public QObject
{
    Q_OBJECT

public:
    explicit BaseAspect(QObject *parent = nullptr);
    ~BaseAspect() override;

    // The key in the device (or settings) map; aspects without one are not stored.
    Key settingsKey() const;
    void setSettingsKey(const Key &key);

    QString labelText() const;
    void setLabelText(const QString &text);

    QString toolTip() const;
    void setToolTip(const QString &toolTip);

    bool isReadOnly() const;
    virtual void setReadOnly(bool readOnly);

    // The aspect's form row: its label (an empty cell without one) and a new editor.
    virtual void addToLayout(Layouting::Layout &parent);

    // A missing key restores the default value.
    virtual void fromMap(const Store &map);
    virtual void toMap(Store &map) const;

    virtual bool isDirty() const;
    virtual void apply();
    virtual void cancel();

signals:
    void changed();
    void volatileValueChanged();

protected:
    // A new editor for the volatile value, or nullptr; registered with registerEditor().
    virtual QWidget *createEditor();
    // The value as stored in a map; invalid for "nothing to store".
    virtual QVariant settingsValue() const;
    // Sets value and volatile value without signals; an invalid variant means the default.
    virtual void setSettingsValue(const QVariant &value);
    // Brings one editor in line with the volatile value and the read-only state.
    virtual void updateEditor(QWidget *editor);

    // The editor gets the tool tip and is kept up to date until it is destroyed.
    void registerEditor(QWidget *editor);
    QList<QWidget *> editors() const;
    // Calls updateEditor() for every editor (on the GUI thread; queued from other threads).
    void updateEditors();
    // True while the editors are being updated, so that their change signals can be ignored.
    bool isUpdatingEditors() const;

    // A label for the label column; kept up to date with labelText() and toolTip().
    QLabel *createLabel(QWidget *buddy);
    // The label (or an empty cell) followed by the editor.
    void addLabelAndEditor(Layouting::Layout &parent, QWidget *editor);

    void announce(bool valueChanged, bool volatileChanged, Announcement announcement);

private:
    Key m_settingsKey;
    QString m_labelText;
    QString m_toolTip;
    bool m_readOnly = false;
    bool m_updatingEditors = false;
    QList<QPointer<QWidget>> m_editors;
    QList<QPointer<QLabel>> m_labels;
};

} // namespace Tarnix
