#pragma once

#include "cards/card_record.h"
#include "cards/lazy_card.h"
#include "devices/device_listing.h"
#include "ui_DeviceUI.h"

#include <QWidget>
#include <memory>
#include <spdlog/logger.h>
#include <vector>

class MainWindow;
class OrvaneClient;

// A device's card: the form, built once the card comes into view.
class DeviceWidget : public LazyCard, public Ui_DeviceForm
{
    Q_OBJECT
public:
    // `list` is the widget that holds the cards. A card takes the size of a
    // card of the same `shape` (which optional lines it shows) until it is built.
    DeviceWidget(const QString& shape, QWidget* list);

protected:
    void build_form() override;
};

// One device of the connected controller together with its card.
class Device : public CardRecord<DeviceEntry, DeviceWidget>
{
public:
    Device(DeviceEntry entry, OrvaneClient* client);

    // Makes the card and inserts it at `index` of the window's device list.
    void add_status(MainWindow* parent, int index = 0);
    // Shows the record on its card (once the card's form is built). It only
    // ever hides: what it once hid stays hidden.
    void set_status();
    // Applies one of the controller's event words. "REMOVED" drops every
    // record of this id from the window, this one included, as the call ends.
    void process_event(const QString& event);
    // The texts the list's filter looks in.
    QStringList filter_fields() const;

    // The card's controls.
    void on_delete();
    void get_descriptor();

private:
    void fill_card();

    std::shared_ptr<spdlog::logger> logger;
};
