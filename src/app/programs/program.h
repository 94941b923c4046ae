#pragma once

#include "cards/card_record.h"
#include "cards/lazy_card.h"
#include "programs/program_events.h"
#include "programs/program_listing.h"
#include "ui_ProgramUI.h"

#include <QWidget>
#include <memory>
#include <optional>
#include <spdlog/logger.h>
#include <vector>

class MainWindow;
class OrvaneClient;

// A program's card: the form, built once the card comes into view.
class ProgramWidget : public LazyCard, public Ui_ProgramForm
{
    Q_OBJECT
public:
    // `list` is the widget that holds the cards; `title` the card's title.
    ProgramWidget(const QString& title, QWidget* list);

protected:
    void build_form() override;
};

// One program of the connected controller together with its card.
class Program : public CardRecord<ProgramEntry, ProgramWidget>
{
public:
    Program(ProgramEntry entry, OrvaneClient* client);

    // Makes the card and inserts it at `index` of the window's program list.
    void add_status(MainWindow* parent, int index = 0);
    // Brings a new card into line with the state the program was listed in.
    void update_status();
    // Applies one of the controller's event words to the card. "DELETED"
    // ends with the window dropping this record: nothing may follow it.
    void process_event(const QString& event);
    // The texts the list's filter looks in.
    QStringList filter_fields() const;

    // The card's controls.
    void attach(bool checked);
    void disable(bool checked);
    void start();
    void restart();
    void stop();
    // "delete" itself is a C++ keyword.
    void delete_program();
    void download();
    // Sends `attach` again without touching the preferences.
    void reattach();

    void clear_feedback();
    void starting_feedback();
    void start_feedback();
    void stop_feedback();

private:
    void send(const Json& request) const;
    void apply(ColourSet set);
    // What the card shows is kept here too, for a card whose form comes later.
    void show_checks(std::optional<bool> attached, std::optional<bool> disabled);
    void fill_card();
    void paint_colours();

    bool shown_attached = false;
    bool shown_disabled = false;
    std::optional<ColourSet> shown_colours;

    std::shared_ptr<spdlog::logger> logger;
};
