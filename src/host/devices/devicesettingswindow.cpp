/*
 * Shows the manager's devices as rows and keeps one settings page per device, made when its row is
 * first selected and held in m_opened until the device goes or a refresh drops it. The manager's
 * signals drive the list: added, removed and loaded devices rebuild it through fillList(), while
 * updates and state changes only rewrite a row. Page edits go into the devices in apply(), which
 * validates each edited device before applying it and then saves through the manager. Adding,
 * removing, applying and reloading each hold a SettingsLock across the change, so that edit and
 * save are one step for other processes.
 */
#include "devicesettingswindow.h"

#include "devicemanager.h"
#include "idevicefactory.h"
#include "idevicewidget.h"
#include <host/settings/icore.h>
#include <host/settings/settingslock.h>
#include <host/settings/tarnixsettings.h>
#include <host/tr.h>
#include <host/widgets/infolabel.h>
#include <host/widgets/layoutbuilder.h>

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTreeWidget>

namespace Tarnix {

// Read in the constructor and written in done().
static const char sizeKey[] = "DeviceSettingsWindow/Size";
// The order must match the header labels and the texts given to each row in fillList().
enum ListColumn { NameColumn, TypeColumn, StateColumn };

// Each row carries its device's id as a string under Qt::UserRole of the name column. A null item
// gives an invalid Id, so callers can pass currentItem() unchecked.
static Id idOf(const QTreeWidgetItem *item)
{
    return item ? Id::fromString(item->data(NameColumn, Qt::UserRole).toString()) : Id();
}

DeviceSettingsWindow::DeviceSettingsWindow(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(Tr::tr("Devices"));

    m_list = new QTreeWidget;
    m_list->setHeaderLabels({Tr::tr("Name"), Tr::tr("Type"), Tr::tr("State")});
    m_list->setRootIsDecorated(false);
    m_list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_list->header()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    m_list->setMinimumWidth(220);

    m_add = new QPushButton(Tr::tr("Add..."));
    m_remove = new QPushButton(Tr::tr("Remove"));
    m_refresh = new QPushButton(Tr::tr("Refresh"));

    m_noPage = new QLabel(Tr::tr("Select a device to see its settings."));
    m_pages = new QStackedWidget;
    m_pages->addWidget(m_noPage);
    auto scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(m_pages);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel
                                     | QDialogButtonBox::Apply);
    m_error = new InfoLabel({}, InfoLabelType::Error);
    m_error->setVisible(false);

    using namespace Layouting;
    auto splitter = new QSplitter;
    splitter->addWidget(Column{m_list, Row{m_add, m_remove, m_refresh, st}}.emerge());
    splitter->addWidget(scroll);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({300, 700});
    splitter->setChildrenCollapsible(false);
    Column{splitter, m_error, m_buttons}.attachTo(this);

    connect(m_list, &QTreeWidget::currentItemChanged, this, &DeviceSettingsWindow::showSelected);
    connect(m_add, &QPushButton::clicked, this, &DeviceSettingsWindow::addDevice);
    connect(m_remove, &QPushButton::clicked, this, &DeviceSettingsWindow::removeSelected);
    connect(m_refresh, &QPushButton::clicked, this, &DeviceSettingsWindow::refresh);
    connect(m_buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
            [this] { (void)apply(); });
    // OK closes the window only when everything was applied and saved; otherwise it stays open
    // with the error and the refused edits.
    connect(m_buttons, &QDialogButtonBox::accepted, this, [this] {
        if (apply())
            accept();
    });
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    DeviceManager *manager = DeviceManager::instance();
    connect(manager, &DeviceManager::deviceAdded, this, &DeviceSettingsWindow::fillList);
    connect(manager, &DeviceManager::deviceRemoved, this, &DeviceSettingsWindow::fillList);
    connect(manager, &DeviceManager::devicesLoaded, this, &DeviceSettingsWindow::fillList);
    connect(manager, &DeviceManager::deviceUpdated, this, &DeviceSettingsWindow::updateState);
    connect(manager, &DeviceManager::deviceStateChanged, this, &DeviceSettingsWindow::updateState);

    // A size never stored reads back as an invalid QSize, which selects the 1040 x 600 default.
    const QSize remembered = ICore::settings()->value(Key(sizeKey)).toSize();
    resize(remembered.isValid() ? remembered : QSize(1040, 600));

    fillList();
    // Runs after the connections above, so selecting the first row also opens its page through
    // showSelected().
    if (m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0));
}

DeviceSettingsWindow::~DeviceSettingsWindow()
{
    // The pages go before the devices they show could.
    dropPages();
}

IDeviceWidget *DeviceSettingsWindow::currentPage() const
{
    // The cast gives null for m_noPage, a plain label.
    return qobject_cast<IDeviceWidget *>(m_pages->currentWidget());
}

// An id without a row leaves the selection as it is.
void DeviceSettingsWindow::selectDevice(Id id)
{
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        if (idOf(m_list->topLevelItem(i)) == id)
            m_list->setCurrentItem(m_list->topLevelItem(i));
    }
}

void DeviceSettingsWindow::fillList()
{
    const Id selected = idOf(m_list->currentItem());
    // Without the blocker, clear() and setCurrentItem() would run showSelected() on a half-built
    // list. Since the change of selection is therefore not reported, showSelected() is called by
    // hand at the end.
    const QSignalBlocker blocker(m_list);
    m_list->clear();
    QTreeWidgetItem *current = nullptr;
    for (const IDevice::Ptr &device : DeviceManager::instance()->devices()) {
        auto item = new QTreeWidgetItem(
            m_list, {device->displayName(), device->displayType(), device->deviceStateToString()});
        item->setData(NameColumn, Qt::UserRole, device->id().toString());
        if (device->id() == selected)
            current = item;
    }
    // Pages of devices that are gone go with them.
    for (auto it = m_opened.begin(); it != m_opened.end();) {
        if (!DeviceManager::instance()->find(it.key())) {
            delete it.value();
            it = m_opened.erase(it);
        } else {
            ++it;
        }
    }
    // Null when the selected device is gone: then nothing is selected, Remove is disabled and the
    // placeholder is shown.
    m_list->setCurrentItem(current);
    m_remove->setEnabled(current);
    showSelected();
}

// Changes the row in place, which keeps the selection and the open page. An id the manager does
// not hold changes nothing.
void DeviceSettingsWindow::updateState(Id id)
{
    const IDevice::Ptr device = DeviceManager::instance()->find(id);
    for (int i = 0; device && i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_list->topLevelItem(i);
        if (idOf(item) == id) {
            item->setText(NameColumn, device->displayName());
            item->setText(StateColumn, device->deviceStateToString());
        }
    }
}

void DeviceSettingsWindow::showSelected()
{
    const Id id = idOf(m_list->currentItem());
    m_remove->setEnabled(id.isValid());
    const IDevice::Ptr device = DeviceManager::instance()->find(id);
    if (!device) {
        m_pages->setCurrentWidget(m_noPage);
        return;
    }
    // operator[] inserts an empty entry for a new id. A device without a settings widget has it
    // removed again below, after which this reference must not be used.
    QPointer<IDeviceWidget> &page = m_opened[id];
    if (!page) {
        page = device->createSettingsWidget();
        if (!page) {
            m_opened.remove(id);
            m_pages->setCurrentWidget(m_noPage);
            return;
        }
        m_pages->addWidget(page);
    }
    m_pages->setCurrentWidget(page);
}

Result<> DeviceSettingsWindow::apply()
{
    // Held until the function returns, so it covers both the edits and the save.
    const SettingsLock lock;
    if (!lock.result()) {
        showError(lock.result().error());
        return lock.result();
    }
    // A page whose edits the device refuses keeps them, unapplied and unsaved, as
    // "device-set" refuses them; the others are applied.
    QStringList refused;
    for (auto it = m_opened.cbegin(); it != m_opened.cend(); ++it) {
        IDeviceWidget *page = it.value();
        if (!page)
            continue;
        // Comes before isDirty() and validate(), so that both judge the device with the page's
        // edits in it.
        page->commitEdits();
        if (!page->isDirty())
            continue;
        if (const Result<> valid = page->device()->validate(); !valid) {
            // With page A unedited, B valid and C refused, A is skipped, B is applied and saved,
            // and C stays dirty for the next attempt. The result is then an error made of C's line
            // alone.
            refused << Tr::tr("%1: %2").arg(page->device()->displayName(), valid.error());
            continue;
        }
        page->device()->apply();
        page->setDirty(false);
    }
    // Only the applied keys are written; what others wrote to the rest stays in the file.
    const Result<> saved = DeviceManager::instance()->save();
    if (!saved)
        refused << saved.error();
    // An empty text also clears the error of an earlier attempt.
    showError(refused.join(u'\n'));
    return refused.isEmpty() ? ResultOk : Result<>(ResultError(refused.join(u'\n')));
}

void DeviceSettingsWindow::cancelEdits()
{
    for (const QPointer<IDeviceWidget> &page : std::as_const(m_opened)) {
        if (page) {
            page->device()->cancel();
            page->setDirty(false);
        }
    }
}

void DeviceSettingsWindow::refresh()
{
    // Kept here because a fillList() run by the manager's signals during reload() loses the
    // selection if the device is not held at that moment.
    const Id selected = idOf(m_list->currentItem());
    // Must precede dropPages(), since cancelEdits() reaches the devices through their open pages.
    cancelEdits();
    dropPages();
    {
        const SettingsLock lock;
        DeviceManager::instance()->reload();
    }
    fillList();
    selectDevice(selected);
}

// Deletes the pages only; edits already in the devices are left to cancelEdits().
void DeviceSettingsWindow::dropPages()
{
    for (const QPointer<IDeviceWidget> &page : std::as_const(m_opened))
        delete page.data();
    m_opened.clear();
}

void DeviceSettingsWindow::addDevice()
{
    QList<IDeviceFactory *> factories;
    for (IDeviceFactory *factory : IDeviceFactory::allDeviceFactories()) {
        if (factory->canCreate())
            factories.append(factory);
    }
    if (factories.isEmpty()) {
        showError(Tr::tr("No kind of device can be added."));
        return;
    }
    IDeviceFactory *factory = factories.first();
    if (factories.size() > 1) {
        QMenu menu(this);
        // The pointer travels as void *, so it must be stored as exactly the type it is cast back
        // to below.
        for (IDeviceFactory *f : std::as_const(factories))
            menu.addAction(f->displayName())->setData(QVariant::fromValue<void *>(f));
        const QAction *chosen = menu.exec(m_add->mapToGlobal(QPoint(0, m_add->height())));
        if (!chosen)
            return;
        factory = static_cast<IDeviceFactory *>(chosen->data().value<void *>());
    }
    const IDevice::Ptr device = factory->create();
    if (!device)
        return; // the user cancelled
    // Taken only now, so that the settings file is not locked while the menu or create() waits for
    // the user.
    const SettingsLock lock;
    DeviceManager::instance()->addDevice(device);
    // addDevice() reports no result, so save() is called here to learn of a failure and show it.
    const Result<> saved = DeviceManager::instance()->save();
    showError(saved ? QString() : saved.error());
    // Needs the new row to exist already, which the deviceAdded connection to fillList() provides.
    selectDevice(device->id());
}

void DeviceSettingsWindow::removeSelected()
{
    const Id id = idOf(m_list->currentItem());
    if (!id.isValid())
        return;
    const SettingsLock lock;
    // The page goes before its device. For a device whose page was never opened, take() gives a
    // null pointer and the delete does nothing.
    delete m_opened.take(id).data();
    DeviceManager::instance()->removeDevice(id);
    const Result<> saved = DeviceManager::instance()->save();
    showError(saved ? QString() : saved.error());
}

void DeviceSettingsWindow::showError(const QString &text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

QString DeviceSettingsWindow::errorText() const
{
    // isVisibleTo() answers for the label's own state, so the text is also found while the window
    // itself is not shown.
    return m_error->isVisibleTo(this) ? m_error->text() : QString();
}

// OK, Cancel, Escape and closing the window all end here, so the size is remembered either way,
// but only a rejected dialog drops its edits.
void DeviceSettingsWindow::done(int result)
{
    if (result == QDialog::Rejected)
        cancelEdits();
    ICore::settings()->setValue(Key(sizeKey), size());
    (void)ICore::saveSettings();
    QDialog::done(result);
}

} // namespace Tarnix
