/*
 * Keeps one program's record and its card in step, in both directions. Clicks on the card become
 * requests emitted through the client's signals, while the controller's event words come in
 * through process_event, which turns them into ticks and button colours. Since the card's form may
 * be built long after the record, what it should show is stored in the record first, and fill_card
 * replays it once the form exists. An event that deletes the program destroys the record, so that
 * step comes last.
 */
#include "program.h"

#include "cards/card_controls.h"
#include "logging.h"
#include "one_line_text.h"
#include "orvane_client.h"
#include "session/controller_session.h"
#include "widgets/shown_as_typed.h"

#include <QDir>
#include <QLayout>
#include <QMessageBox>
#include <QPixmap>

namespace
{

// Ties a provider word to a picture's file name, looked up in the window's icons folder, and to
// the tooltip shown over it.
struct Badge {
    const char* provider;
    const char* image;
    const char* tooltip;
};

constexpr Badge badges[] = {
    {"python", "python.png", "Python"},
    {"groovy", "groovy.png", "Groovy"},
    {"javascript", "javascript.png", "Javascript"},
    {"nodered", "node-red.png", "Node-Red"},
};

// The comparison is exact, case included, so "Python" finds nothing. Null means no badge:
// add_status logs it and fill_card leaves the picture and tooltip alone. The result points into
// the constant table and stays valid.
const Badge* badge_for(const QString& provider)
{
    for (const Badge& badge : badges) {
        if (provider == QLatin1String(badge.provider))
            return &badge;
    }
    return nullptr;
}

} // namespace

namespace
{

// The size of a card with its form built, in `list` (whose style sheet
// decides paddings and fonts; the themes differ only in colours): the same
// for every title, which is cut to the controls' width. Measured once per
// list on a card that is never shown.
QSize card_size(QWidget* list)
{
    const char* const measured = "program_card_size";
    // The size is kept as a dynamic property of the list itself, so another list is measured on
    // its own; an invalid value means that this one has not been measured yet.
    if (!list->property(measured).isValid()) {
        // The null title matters: with any other, the constructor would ask card_size again before
        // the property is set, and the calls would nest without end.
        ProgramWidget prototype(QString(), list);
        list->setProperty(measured, prototype.polished_size());
    }
    return list->property(measured).toSize();
}

} // namespace

ProgramWidget::ProgramWidget(const QString& title, QWidget* list)
    : LazyCard(list)
{
    // Tests for null, not for empty: a title that is empty but not null still gets the measured
    // size.
    if (!title.isNull())
        set_placeholder_size(card_size(list));
}

void ProgramWidget::build_form()
{
    setupUi(this);
    // Pictures of any size are fitted into the fixed 20 by 20 square.
    language->setScaledContents(true);
    language->setFixedSize(20, 20);
}

Program::Program(ProgramEntry entry, OrvaneClient* client)
    : CardRecord(std::move(entry), client)
    , logger(logging::named_logger("Program Dataclass"))
{
}

// An unknown provider is logged but still gets its card. The ticks start from the listed values,
// and the fill callback is set before the card is placed, so a form built at any moment from then
// on finds both ready.
void Program::add_status(MainWindow* parent, int index)
{
    window = new ProgramWidget(name, parent->programs_scroll_area);
    if (!badge_for(provider))
        logger->critical("I dont have an icon for: {}", one_line_text(provider).toStdString());
    shown_attached = attached;
    shown_disabled = disabled;
    window->on_form_built = [this] { fill_card(); };
    place_card(parent, parent->programs_area, index, window);
}

// Runs when the form has been built and brings it up to date with what happened before. Events
// that arrived earlier left their ticks and colours in the shown_ members, so a program that
// started while its card was out of view still appears as started.
void Program::fill_card()
{
    window->program_box->setTitle(shown_as_typed(one_line_text(name)));
    if (const Badge* badge = badge_for(provider)) {
        window->language->setPixmap(
            QPixmap(QDir(parent->icons_path).filePath(QString::fromLatin1(badge->image))));
        window->language->setToolTip(QString::fromLatin1(badge->tooltip));
    }
    // setChecked does not emit clicked, the signal connected below, so restoring a tick sends no
    // request to the controller.
    window->attached_chk->setChecked(shown_attached);
    window->disabled_chk->setChecked(shown_disabled);
    // Unset until the first apply; the buttons then keep the look the form gave them.
    if (shown_colours)
        paint_colours();
    // This assignment has to come before the insert below: the other way round it would overwrite
    // the handles of the seven connections made there.
    connections = watch_card_controls(
        {window->attached_chk, window->start_btn, window->restart_btn, window->stop_btn,
         window->disabled_chk, window->delete_btn, window->download_btn},
        one_line_text(name), window, [this] { parent->action_started(); });
    connections.insert(
        connections.end(),
        {
            QObject::connect(window->attached_chk, &QCheckBox::clicked, window,
                             [this](bool checked) { attach(checked); }),
            QObject::connect(window->disabled_chk, &QCheckBox::clicked, window,
                             [this](bool checked) { disable(checked); }),
            QObject::connect(window->start_btn, &QPushButton::clicked, window, [this] { start(); }),
            QObject::connect(window->restart_btn, &QPushButton::clicked, window,
                             [this] { restart(); }),
            QObject::connect(window->stop_btn, &QPushButton::clicked, window, [this] { stop(); }),
            QObject::connect(window->delete_btn, &QPushButton::clicked, window,
                             [this] { delete_program(); }),
            QObject::connect(window->download_btn, &QPushButton::clicked, window,
                             [this] { download(); }),
        });
}

QStringList Program::filter_fields() const
{
    return {name, id, provider, state};
}

// An unset argument leaves that tick as it is: (true, unset) ticks attached and keeps disabled.
// The values are stored before the form is looked for, so a card without one shows them later.
void Program::show_checks(std::optional<bool> attached, std::optional<bool> disabled)
{
    if (attached)
        shown_attached = *attached;
    if (disabled)
        shown_disabled = *disabled;
    if (!window || !window->form_built())
        return;
    if (attached)
        window->attached_chk->setChecked(*attached);
    if (disabled)
        window->disabled_chk->setChecked(*disabled);
}

// The order counts: a disabled program first gets neutral colours, then the listed ticks are
// shown, and the state is applied last, where it may override both. A listed state of "DELETED"
// destroys the record, so nothing may follow.
void Program::update_status()
{
    if (disabled)
        clear_feedback();
    show_checks(attached, disabled);
    process_event(state);
}

// An unknown word is logged and changes nothing. A known one may change ticks, colours or both,
// and the parts its effect leaves unset stay as they were.
void Program::process_event(const QString& event)
{
    const ProgramEventEffect effect = program_event_effect(event);
    if (!effect.known) {
        logger->critical("Unable to process event: {}", one_line_text(event).toStdString());
        return;
    }
    show_checks(effect.attached, effect.disabled);
    if (effect.colours) {
        // An event without colours leaves `state` alone. When update_status calls, `event` refers
        // to `state` itself and this changes nothing.
        state = event; // what the list's filter matches
        apply(*effect.colours);
    }
    // The id is copied into the message, which therefore outlives the record being erased.
    // Afterwards neither the members nor an `event` that refers to `state` may be read.
    if (effect.deleted)
        parent->program_management(Json{{"deleted", id.toStdString()}}); // destroys this record
}

// The choice is saved before the request goes out and does not wait for the reply. The name in
// attached_programs is what makes a later listing attach the program again through reattach.
void Program::attach(bool checked)
{
    shown_attached = checked;
    if (checked)
        parent->preferences.attached_programs.insert(name);
    else
        parent->preferences.attached_programs.remove(name);
    parent->save_preferences();
    send(ControllerSession::program_request(checked ? "attach" : "detach", name));
}

// Unlike attach, this leaves the preferences alone. The click has already changed the box, so only
// the stored value has to follow.
void Program::disable(bool checked)
{
    shown_disabled = checked;
    send(ControllerSession::disabled_request(name, checked));
}

void Program::start()
{
    send(ControllerSession::program_request("start", name));
}

void Program::restart()
{
    send(ControllerSession::program_request("restart", name));
}

void Program::stop()
{
    send(ControllerSession::program_request("stop", name));
}

void Program::delete_program()
{
    // The box runs its own event loop, in which this record may be dropped
    // (the link goes down, the program is deleted elsewhere): nothing of it is
    // touched once the box returns.
    const QString program_name = name;
    const QString shown = one_line_text(name);
    OrvaneClient* const connection = client;
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Delete Program %1").arg(shown),
                    QStringLiteral("Are you sure you want to delete program %1?").arg(shown),
                    QMessageBox::Ok | QMessageBox::Cancel, parent);
    box.setObjectName(QStringLiteral("delete_program_box"));
    // Anything but Ok, closing the box included, sends nothing. The card is not removed here; that
    // is left to what the controller answers. The copies made above stand in for `name` and
    // `client`.
    if (box.exec() == QMessageBox::Ok)
        Q_EMIT connection->signals.send(ControllerSession::program_request("delete", program_name));
}

void Program::download()
{
    send(ControllerSession::program_request("download", name));
}

void Program::reattach()
{
    send(ControllerSession::program_request("attach", name));
}

void Program::clear_feedback()
{
    apply(ColourSet::neutral);
}

void Program::starting_feedback()
{
    apply(ColourSet::starting);
}

void Program::start_feedback()
{
    apply(ColourSet::running);
}

void Program::stop_feedback()
{
    apply(ColourSet::stopped);
}

void Program::send(const Json& request) const
{
    Q_EMIT client->signals.send(request);
}

// The default colour is the theme's own button text, taken from the window's
// style sheet, so a card stays readable in both themes and after a switch.
void Program::apply(ColourSet set)
{
    // Stored even when nothing can be painted yet, so that fill_card finds the latest set.
    shown_colours = set;
    if (window && window->form_built())
        paint_colours();
}

// Needs a built form and a set `shown_colours`, which both callers make sure of. The styles come
// in the order start, restart, stop.
void Program::paint_colours()
{
    const auto styles = colour_set_styles(*shown_colours);
    window->start_btn->setStyleSheet(styles[0]);
    window->restart_btn->setStyleSheet(styles[1]);
    window->stop_btn->setStyleSheet(styles[2]);
}
