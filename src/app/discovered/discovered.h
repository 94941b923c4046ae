#pragma once

#include "cards/card_record.h"
#include "discovered/discovered_listing.h"
#include "ui_DiscoveredUI.h"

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
// card. The card shows what was first listed and is never updated.
class Discovered : public CardRecord<DiscoveredEntry, DiscoveredWidget>
{
public:
    using CardRecord::CardRecord;

    // Builds the card and inserts it at `index` of the window's discovered list.
    void add_status(MainWindow* parent, int index = 0);
    // The texts the list's filter looks in.
    QStringList filter_fields() const { return {id, name, ip_address, location}; }
};
