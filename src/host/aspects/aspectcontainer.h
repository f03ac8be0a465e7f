// A group of aspects that is applied, cancelled, stored and laid out as one: a device's
// settings, for instance. It is an aspect itself, so its volatileValueChanged tells of an edit
// in any of its aspects.
#pragma once

#include "baseaspect.h"

namespace Layouting {
class Form;
}

namespace Tarnix {

class TARNIX_HOST_EXPORT AspectContainer : public BaseAspect
{
    Q_OBJECT

public:
    explicit AspectContainer(QObject *parent = nullptr);
    ~AspectContainer() override;

    // The container does not take ownership; aspects are usually members of its subclass.
    void registerAspect(BaseAspect *aspect);
    QList<BaseAspect *> aspects() const;
    BaseAspect *aspect(const Key &settingsKey) const;

    // Applies every aspect and then emits applied(), also when nothing changed.
    void apply() override;
    void cancel() override;
    bool isDirty() const override;

    // Every aspect reads and writes its own key of the same map.
    void fromMap(const Store &map) override;
    void toMap(Store &map) const override;

    // Every aspect's form row, each ended by a line break.
    void addToLayout(Layouting::Layout &parent) override;
    // A form of all aspects.
    Layouting::Form layouter();

signals:
    void applied();

private:
    QList<QPointer<BaseAspect>> m_aspects;
    bool m_applying = false;
};

} // namespace Tarnix
