/*
 * Keeps the label, tool tip, storage key and read-only state of an aspect and the bookkeeping for
 * its editors; the value itself is left to subclasses through virtual hooks that do nothing here.
 * A form row is a label plus an editor, which a subclass's createEditor() makes and passes to
 * registerEditor() to be filled. From then on updateEditors() refreshes the widgets that still
 * exist. Both set a flag meanwhile, which tells editor slots that a signal does not come from the
 * user.
 */
#include "baseaspect.h"

#include <host/widgets/layoutbuilder.h>

#include <QLabel>
#include <QThread>
#include <QWidget>

namespace Tarnix {

BaseAspect::BaseAspect(QObject *parent) : QObject(parent) { }

BaseAspect::~BaseAspect() = default;

Key BaseAspect::settingsKey() const
{
    return m_settingsKey;
}

void BaseAspect::setSettingsKey(const Key &key)
{
    m_settingsKey = key;
}

QString BaseAspect::labelText() const
{
    return m_labelText;
}

void BaseAspect::setLabelText(const QString &text)
{
    m_labelText = text;
    for (const QPointer<QLabel> &label : std::as_const(m_labels)) {
        if (label)
            label->setText(text);
    }
    // An editor may show the label text itself, as a check box does, so changing the labels is not
    // enough.
    updateEditors();
}

QString BaseAspect::toolTip() const
{
    return m_toolTip;
}

void BaseAspect::setToolTip(const QString &toolTip)
{
    m_toolTip = toolTip;
    for (const QPointer<QLabel> &label : std::as_const(m_labels)) {
        if (label)
            label->setToolTip(toolTip);
    }
    for (QWidget *editor : editors())
        editor->setToolTip(toolTip);
}

bool BaseAspect::isReadOnly() const
{
    return m_readOnly;
}

void BaseAspect::setReadOnly(bool readOnly)
{
    if (m_readOnly == readOnly)
        return;
    m_readOnly = readOnly;
    updateEditors();
}

void BaseAspect::addToLayout(Layouting::Layout &parent)
{
    addLabelAndEditor(parent, createEditor());
}

void BaseAspect::fromMap(const Store &map)
{
    if (m_settingsKey.isEmpty())
        return;
    setSettingsValue(map.value(m_settingsKey));
}

void BaseAspect::toMap(Store &map) const
{
    if (m_settingsKey.isEmpty())
        return;
    const QVariant value = settingsValue();
    // With an invalid value the map is left as it is, so an entry already under the key stays.
    if (value.isValid())
        map.insert(m_settingsKey, value);
}

bool BaseAspect::isDirty() const
{
    return false;
}

void BaseAspect::apply() { }

void BaseAspect::cancel() { }

QWidget *BaseAspect::createEditor()
{
    return nullptr;
}

QVariant BaseAspect::settingsValue() const
{
    return {};
}

void BaseAspect::setSettingsValue(const QVariant &) { }

void BaseAspect::updateEditor(QWidget *) { }

void BaseAspect::registerEditor(QWidget *editor)
{
    if (!editor)
        return;
    if (!m_toolTip.isEmpty())
        editor->setToolTip(m_toolTip);
    m_editors.append(editor);
    m_updatingEditors = true;
    updateEditor(editor);
    m_updatingEditors = false;
}

QList<QWidget *> BaseAspect::editors() const
{
    QList<QWidget *> result;
    for (const QPointer<QWidget> &editor : m_editors) {
        if (editor)
            result.append(editor);
    }
    return result;
}

void BaseAspect::updateEditors()
{
    if (QThread::currentThread() != thread()) {
        // The queued call runs in the aspect's thread and reads the state only then, so several
        // calls in a row end with the latest value shown. Qt drops the call if the aspect is
        // destroyed first.
        QMetaObject::invokeMethod(
            this, [this] { updateEditors(); }, Qt::QueuedConnection);
        return;
    }
    // A destroyed widget leaves a null pointer behind, which equals an empty QPointer and is
    // removed here.
    m_editors.removeAll(QPointer<QWidget>());
    m_labels.removeAll(QPointer<QLabel>());
    // Restoring the earlier flag instead of clearing it keeps an enclosing update marked as
    // running when this call is nested in it.
    const bool wasUpdating = std::exchange(m_updatingEditors, true);
    for (QWidget *editor : editors())
        updateEditor(editor);
    m_updatingEditors = wasUpdating;
}

bool BaseAspect::isUpdatingEditors() const
{
    return m_updatingEditors;
}

QLabel *BaseAspect::createLabel(QWidget *buddy)
{
    auto label = new QLabel(m_labelText);
    if (!m_toolTip.isEmpty())
        label->setToolTip(m_toolTip);
    if (buddy)
        label->setBuddy(buddy);
    m_labels.append(label);
    return label;
}

void BaseAspect::addLabelAndEditor(Layouting::Layout &parent, QWidget *editor)
{
    if (m_labelText.isEmpty())
        parent.addEmptyCell();
    else
        parent.addWidget(createLabel(editor));
    if (editor)
        parent.addWidget(editor);
}

void BaseAspect::announce(bool valueChanged, bool volatileChanged, Announcement announcement)
{
    // Editors are refreshed even with NoEmit, which silences only the signals.
    if (volatileChanged)
        updateEditors();
    if (announcement != Announcement::DoEmit)
        return;
    if (volatileChanged)
        emit volatileValueChanged();
    if (valueChanged)
        emit changed();
}

} // namespace Tarnix
