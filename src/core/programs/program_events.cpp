/*
 * Translates an event word into the changes it brings to a program's card, and a colour set into
 * style sheets for three buttons. The two functions share no state: the first only describes the
 * effect and leaves it to the caller to apply. When its `colours` is set, that value is what the
 * second function takes.
 */
#include "program_events.h"

ProgramEventEffect program_event_effect(const QString& event)
{
    // An optional that no branch fills stays empty, which differs from false: "STARTED" gives
    // colours but says nothing about `disabled` or `attached`.
    ProgramEventEffect effect;
    if (event == QLatin1String("DISABLED"))
        effect.disabled = true;
    else if (event == QLatin1String("ENABLED"))
        effect.disabled = false;
    else if (event == QLatin1String("ATTACHED"))
        effect.attached = true;
    else if (event == QLatin1String("DETACHED"))
        effect.attached = false;
    else if (event == QLatin1String("STARTING"))
        effect.colours = ColourSet::starting;
    else if (event == QLatin1String("STARTED") || event == QLatin1String("RUNNING"))
        effect.colours = ColourSet::running;
    else if (event == QLatin1String("STOPPED"))
        effect.colours = ColourSet::stopped;
    else if (event == QLatin1String("CREATED"))
        effect.colours = ColourSet::neutral;
    else if (event == QLatin1String("DELETED")) {
        effect.colours = ColourSet::neutral;
        effect.deleted = true;
    } else
        effect.known = false;
    return effect;
}

std::array<QString, 3> colour_set_styles(ColourSet set)
{
    const QString default_style;
    switch (set) {
    case ColourSet::starting:
        return {QStringLiteral("color: orange"), default_style, default_style};
    case ColourSet::running:
        return {QStringLiteral("color: green"), default_style, default_style};
    case ColourSet::stopped:
        return {default_style, default_style, QStringLiteral("color: red")};
    // Leaves the switch for the all-default return below.
    case ColourSet::neutral:
        break;
    }
    return {default_style, default_style, default_style};
}
