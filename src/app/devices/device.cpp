#include "device.h"

#include "cards/card_controls.h"
#include "logging.h"
#include "one_line_text.h"
#include "orvane_client.h"
#include "session/controller_session.h"
#include "widgets/shown_as_typed.h"

#include <QLayout>
#include <QMessageBox>

namespace
{

// Which of the card's optional parts a device shows.
QString shape_of(const DeviceEntry& device)
{
    return QStringLiteral("%1%2%3%4")
        .arg(device.name.isEmpty() ? '-' : 'n')
        .arg(device.description.isEmpty() ? '-' : 'd')
        .arg(device.desc.isEmpty() ? '-' : 'x')
        .arg(device.is_mutable ? 'm' : '-');
}

// The size of a built card of `shape` in `list` (whose style sheet decides
// paddings and fonts), measured once per list and shape on a card that is
// never shown, with one line in each text.
QSize card_size(QWidget* list, const QString& shape)
{
    const QByteArray key = "device_card_size_" + shape.toLatin1();
    if (!list->property(key).isValid()) {
        DeviceWidget prototype(QString(), list);
        prototype.ensure_form();
        prototype.device_box->setTitle(QStringLiteral("device"));
        prototype.driver_id_txt->setText(QStringLiteral("driver"));
        const QList<QLabel*> optional{prototype.name_txt, prototype.description_txt,
                                      prototype.desc_txt};
        for (int i = 0; i < optional.size(); ++i) {
            optional[i]->setText(QStringLiteral("text"));
            optional[i]->setVisible(shape.at(i) != QLatin1Char('-'));
        }
        prototype.delete_btn->setVisible(shape.at(3) != QLatin1Char('-'));
        list->setProperty(key, prototype.polished_size());
    }
    return list->property(key).toSize();
}

} // namespace

DeviceWidget::DeviceWidget(const QString& shape, QWidget* list)
    : LazyCard(list)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    if (!shape.isNull())
        set_placeholder_size(card_size(list, shape));
}

void DeviceWidget::build_form()
{
    setupUi(this);
}

Device::Device(DeviceEntry entry, OrvaneClient* client)
    : CardRecord(std::move(entry), client)
    , logger(logging::named_logger("Device Dataclass"))
{
}

void Device::add_status(MainWindow* parent, int index)
{
    window = new DeviceWidget(shape_of(*this), parent->devices_scroll->widget());
    window->on_form_built = [this] { fill_card(); };
    place_card(parent, parent->devices_area, index, window);
}

void Device::fill_card()
{
    // What the controller reports; the user cannot change it here.
    window->online_chk->setEnabled(false);
    window->mutable_chk->setEnabled(false);
    window->dynamic_chk->setEnabled(false);
    connections = watch_card_controls(
        {window->online_chk, window->descriptor_btn, window->mutable_chk, window->delete_btn,
         window->dynamic_chk},
        one_line_text(instance_id), window, [this] { parent->action_started(); });
    connections.insert(connections.end(),
                       {
                           QObject::connect(window->delete_btn, &QPushButton::clicked, window,
                                            [this] { on_delete(); }),
                           QObject::connect(window->descriptor_btn, &QPushButton::clicked, window,
                                            [this] { get_descriptor(); }),
                       });
    set_status();
}

void Device::set_status()
{
    if (!window || !window->form_built())
        return;
    window->device_box->setTitle(shown_as_typed(one_line_text(instance_id)));
    window->online_chk->setChecked(online);
    window->mutable_chk->setChecked(is_mutable);
    if (!is_mutable)
        window->delete_btn->hide();
    window->dynamic_chk->setChecked(dynamic);
    // However long a text without spaces, the card stays as wide as its list:
    // the driver id is cut in the middle (whole in its tooltip), the others wrap.
    window->driver_id_txt->setText(one_line_text(driver_id));
    window->driver_id_txt->setToolTip(window->driver_id_txt->text());
    window->name_txt->setText(wrappable_text(name));
    window->description_txt->setText(wrappable_text(description));
    window->desc_txt->setText(wrappable_text(desc));
    if (name.isEmpty())
        window->name_txt->hide();
    if (description.isEmpty())
        window->description_txt->hide();
    if (desc.isEmpty())
        window->desc_txt->hide();
}

QStringList Device::filter_fields() const
{
    return {instance_id, name, driver_id,
            online ? QStringLiteral("online") : QStringLiteral("offline")};
}

void Device::process_event(const QString& event)
{
    // The records of a removed device leave the list now but are destroyed
    // only as this call ends: this record is one of them.
    std::vector<std::unique_ptr<Device>> removed;
    if (event == QLatin1String("ADDED")) {
        // A device with a card is known already: nothing to add.
    } else if (event == QLatin1String("REMOVED")) {
        auto& devices = parent->devices();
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
        logger->critical("Unable to process event: {}", one_line_text(event).toStdString());
    }
    set_status();
}

void Device::on_delete()
{
    // The box runs its own event loop, in which this record may be dropped
    // (the device is removed, the link goes down): nothing of it is touched
    // once the box returns.
    const QString id = instance_id;
    const QString shown = one_line_text(id);
    OrvaneClient* const connection = client;
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Delete Device %1").arg(shown),
                    QStringLiteral("Are you sure you want to delete device %1?").arg(shown),
                    QMessageBox::Ok | QMessageBox::Cancel, parent);
    box.setObjectName(QStringLiteral("delete_device_box"));
    // An id is not markup.
    box.setTextFormat(Qt::PlainText);
    if (box.exec() == QMessageBox::Ok)
        Q_EMIT connection->signals.send(ControllerSession::delete_device_request(id));
}

void Device::get_descriptor()
{
    Q_EMIT client->signals.send(ControllerSession::describe_request(instance_id));
}
