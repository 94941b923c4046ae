#include "device.h"

#include "logging.h"
#include "orvane_client.h"
#include "cards/retire_card.h"

#include <QLayout>
#include <QMessageBox>

DeviceWidget::DeviceWidget(QWidget* parent)
    : QWidget(parent)
{
    setupUi(this);
}

Device::Device(DeviceEntry entry, OrvaneClient* client)
    : DeviceEntry(std::move(entry))
    , client(client)
    , logger(logging::named_logger("Device Dataclass"))
{
}

Device::~Device()
{
    for (const auto& connection : connections)
        QObject::disconnect(connection);
    retire_card(window);
}

void Device::add_status(MainWindow* parent, int index)
{
    this->parent = parent;
    window = new DeviceWidget;
    window->device_box->setTitle(instance_id);
    // What the controller reports; the user cannot change it here.
    window->online_chk->setEnabled(false);
    window->mutable_chk->setEnabled(false);
    window->dynamic_chk->setEnabled(false);
    connections = {
        QObject::connect(window->delete_btn, &QPushButton::clicked, window,
                         [this] { on_delete(); }),
        QObject::connect(window->descriptor_btn, &QPushButton::clicked, window,
                         [this] { get_descriptor(); }),
    };
    parent->devices_area->insertWidget(index, window);
    added_to_status = true;
}

void Device::set_status()
{
    window->device_box->setTitle(instance_id);
    window->online_chk->setChecked(online);
    window->mutable_chk->setChecked(is_mutable);
    if (!is_mutable)
        window->delete_btn->hide();
    window->dynamic_chk->setChecked(dynamic);
    window->driver_id_txt->setText(driver_id);
    window->name_txt->setText(name);
    window->description_txt->setText(description);
    window->desc_txt->setText(desc);
    if (name.isEmpty())
        window->name_txt->hide();
    if (description.isEmpty())
        window->description_txt->hide();
    if (desc.isEmpty())
        window->desc_txt->hide();
}

void Device::process_event(const QString& event)
{
    // The records of a removed device leave the list now but are destroyed
    // only as this call ends: this record is one of them.
    std::vector<std::unique_ptr<Device>> removed;
    if (event == QLatin1String("ADDED")) {
        // A device with a card is known already: nothing to add.
    } else if (event == QLatin1String("REMOVED")) {
        auto& devices = parent->devices;
        for (auto record = devices.begin(); record != devices.end();) {
            if ((*record)->instance_id == instance_id) {
                removed.push_back(std::move(*record));
                record = devices.erase(record);
            } else {
                ++record;
            }
        }
    } else if (event == QLatin1String("ONLINE")) {
        online = true;
    } else if (event == QLatin1String("OFFLINE")) {
        online = false;
    } else {
        logger->critical("Unable to process event: {}", event.toStdString());
    }
    set_status();
}

void Device::on_delete()
{
    // The box runs its own event loop, in which this record may be dropped
    // (the device is removed, the link goes down): nothing of it is touched
    // once the box returns.
    const QString id = instance_id;
    OrvaneClient* const connection = client;
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Delete Device %1").arg(id),
                    QStringLiteral("Are you sure you want to delete device %1?").arg(id),
                    QMessageBox::Ok | QMessageBox::Cancel, parent);
    box.setObjectName(QStringLiteral("delete_device_box"));
    // An id is not markup.
    box.setTextFormat(Qt::PlainText);
    if (box.exec() == QMessageBox::Ok)
        Q_EMIT connection->signals.send(
            Json{{"method", "deleteDevice"}, {"params", Json::array({id.toStdString()})}});
}

void Device::get_descriptor()
{
    Q_EMIT client->signals.send(
        Json{{"method", "describe"}, {"params", Json::array({instance_id.toStdString(), true})}});
}
