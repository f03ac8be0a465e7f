/*
 * Runs a set of registered aspects as a single one by passing each operation on to them in the
 * order they were registered. Registration connects an aspect's signals, so an edit or a change in
 * it surfaces as the container's own signal. The list keeps guarded pointers, and the loops go
 * through aspects(), which leaves out aspects destroyed in the meantime. apply() holds back the
 * individual change signals and sends one at the end.
 */
#include "aspectcontainer.h"

#include <host/widgets/layoutbuilder.h>
#include <host/tarnixassert.h>

#include <algorithm>

namespace Tarnix {

AspectContainer::AspectContainer(QObject *parent) : BaseAspect(parent) { }

AspectContainer::~AspectContainer() = default;

void AspectContainer::registerAspect(BaseAspect *aspect)
{
    TARNIX_ASSERT(aspect && aspect != this, return );
    // A second registration would store the aspect twice and connect its signals twice, so one
    // edit would be reported double.
    TARNIX_ASSERT(!m_aspects.contains(aspect), return );
    m_aspects.append(aspect);
    connect(aspect, &BaseAspect::volatileValueChanged, this, &BaseAspect::volatileValueChanged);
    // During apply() the container reports one change for all of its aspects.
    connect(aspect, &BaseAspect::changed, this, [this] {
        if (!m_applying)
            emit changed();
    });
}

QList<BaseAspect *> AspectContainer::aspects() const
{
    QList<BaseAspect *> result;
    for (const QPointer<BaseAspect> &aspect : m_aspects) {
        if (aspect)
            result.append(aspect);
    }
    return result;
}

BaseAspect *AspectContainer::aspect(const Key &settingsKey) const
{
    for (BaseAspect *aspect : aspects()) {
        // With a key used twice, the aspect registered first wins.
        if (aspect->settingsKey() == settingsKey)
            return aspect;
    }
    return nullptr;
}

void AspectContainer::apply()
{
    // Asked before the loop, since applied aspects are no longer dirty and the answer would then
    // be false.
    const bool willChange = isDirty();
    m_applying = true;
    for (BaseAspect *aspect : aspects())
        aspect->apply();
    m_applying = false;
    emit applied();
    if (willChange)
        emit changed();
}

void AspectContainer::cancel()
{
    for (BaseAspect *aspect : aspects())
        aspect->cancel();
}

bool AspectContainer::isDirty() const
{
    const QList<BaseAspect *> all = aspects();
    return std::any_of(all.cbegin(), all.cend(), [](BaseAspect *a) { return a->isDirty(); });
}

void AspectContainer::fromMap(const Store &map)
{
    for (BaseAspect *aspect : aspects())
        aspect->fromMap(map);
}

void AspectContainer::toMap(Store &map) const
{
    for (BaseAspect *aspect : aspects())
        aspect->toMap(map);
}

void AspectContainer::addToLayout(Layouting::Layout &parent)
{
    for (BaseAspect *aspect : aspects()) {
        aspect->addToLayout(parent);
        parent.addBreak();
    }
}

Layouting::Form AspectContainer::layouter()
{
    Layouting::Form form;
    addToLayout(form);
    return form;
}

} // namespace Tarnix
