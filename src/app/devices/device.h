#pragma once

#include "devices/device_listing.h"
#include "ui_DeviceUI.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <spdlog/logger.h>
#include <vector>

class MainWindow;
class OrvaneClient;

// A device's card: the form built on a plain widget.
class DeviceWidget : public QWidget, public Ui_DeviceForm
{
    Q_OBJECT
public:
    explicit DeviceWidget(QWidget* parent = nullptr);
};

// One device of the connected controller together with its card. The record
// owns the card's life: destroying the record takes the card off the window.
class Device : public DeviceEntry
{
public:
    Device(DeviceEntry entry, OrvaneClient* client);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Builds the card and inserts it at `index` of the window's device list.
    void add_status(MainWindow* parent, int index = 0);
    // Shows the record on its card. It only ever hides: what it once hid
    // stays hidden.
    void set_status();
    // Applies one of the controller's event words. "REMOVED" drops every
    // record of this id from the window, this one included, as the call ends.
    void process_event(const QString& event);

    // The card's controls.
    void on_delete();
    void get_descriptor();

    OrvaneClient* client = nullptr;
    bool added_to_status = false;
    MainWindow* parent = nullptr;
    QPointer<DeviceWidget> window;

private:
    std::shared_ptr<spdlog::logger> logger;
    std::vector<QMetaObject::Connection> connections;
};
