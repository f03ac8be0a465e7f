// The host's device settings as a window: the list of devices (name, type, state), Add
// (through a factory's creator), Remove, the selected device's page, and Apply, Cancel and OK.
// Applying writes only what was edited, under the settings lock, so that what other host
// processes changed meanwhile stays; Refresh reads their changes in.
#pragma once

#include "idevice.h"
#include <host/tarnixhost_global.h>

#include <QDialog>
#include <QHash>
#include <QPointer>

QT_BEGIN_NAMESPACE
class QDialogButtonBox;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
QT_END_NAMESPACE

namespace Tarnix {

class IDeviceWidget;
class InfoLabel;

class TARNIX_HOST_EXPORT DeviceSettingsWindow : public QDialog
{
    Q_OBJECT

public:
    explicit DeviceSettingsWindow(QWidget *parent = nullptr);
    ~DeviceSettingsWindow() override;

    QTreeWidget *deviceList() const { return m_list; }
    QDialogButtonBox *buttons() const { return m_buttons; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *removeButton() const { return m_remove; }
    QPushButton *refreshButton() const { return m_refresh; }
    // The page of the selected device; null when none is selected or it has none.
    IDeviceWidget *currentPage() const;
    void selectDevice(Id id);

    // Writes the edits of every opened page into its device and applies them.
    Result<> apply();
    // Drops the edits of every opened page.
    void cancelEdits();
    // Reads what other processes changed and shows it; open pages are made anew.
    void refresh();
    // What went wrong last (shown under the buttons); empty when nothing did.
    QString errorText() const;

    void done(int result) override;

private:
    void fillList();
    void showSelected();
    void addDevice();
    void removeSelected();
    void updateState(Id id);
    void showError(const QString &text);
    void dropPages();

    QTreeWidget *m_list = nullptr;
    QStackedWidget *m_pages = nullptr;
    QWidget *m_noPage = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_refresh = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
    InfoLabel *m_error = nullptr;
    QHash<Id, QPointer<IDeviceWidget>> m_opened;
};

} // namespace Tarnix
