#pragma once

#include "discovered/discovered_listing.h"
#include "ui_DiscoveredUI.h"

#include <QPointer>
#include <QWidget>

class MainWindow;
class OrvaneClient;

// A discovered controller's card: the form built on a plain widget.
class DiscoveredWidget : public QWidget, public Ui_DiscoveredForm
{
    Q_OBJECT
public:
    explicit DiscoveredWidget(QWidget* parent = nullptr);
};

// One controller that the connected controller discovered, together with its
// card. The record owns the card's life: destroying the record takes the card
// off the window. The card shows what was first listed and is never updated.
class Discovered : public DiscoveredEntry
{
public:
    Discovered(DiscoveredEntry entry, OrvaneClient* client);
    ~Discovered();
    Discovered(const Discovered&) = delete;
    Discovered& operator=(const Discovered&) = delete;

    // Builds the card and inserts it at `index` of the window's discovered list.
    void add_status(MainWindow* parent, int index = 0);
    // The texts the list's filter looks in.
    QStringList filter_fields() const { return {id, name, ip_address, location}; }

    OrvaneClient* client = nullptr;
    bool added_to_status = false;
    MainWindow* parent = nullptr;
    QPointer<DiscoveredWidget> window;
};
