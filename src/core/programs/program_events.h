#pragma once

#include <QString>
#include <array>
#include <optional>

// The colours of a card's Start, Restart and Stop buttons.
enum class ColourSet { neutral, starting, running, stopped };

// What one event word does to a program's card.
struct ProgramEventEffect {
    bool known = true; // false: the word is not one of the controller's
    std::optional<bool> disabled;
    std::optional<bool> attached;
    std::optional<ColourSet> colours;
    bool deleted = false; // the card goes, after its colours are neutralised
};

// Event words are compared exactly: "RUNNING" and "Running" are not the same.
ProgramEventEffect program_event_effect(const QString& event);

// The style sheets of Start, Restart and Stop for a colour set. A button in
// the default colour gets no style sheet of its own: it takes the theme's.
std::array<QString, 3> colour_set_styles(ColourSet set);
