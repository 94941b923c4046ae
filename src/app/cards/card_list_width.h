#pragma once

class QScrollArea;

// Keeps `list`, a card list that never scrolls sideways, at least as wide as
// its widest card beside its vertical scroll bar, as cards come and go, are
// built, or change with the theme: a card control is never cut off at the
// list's edge. The list can narrow again when the wide cards go.
void keep_as_wide_as_cards(QScrollArea* list);

// The width that `list` needs for that.
int width_for_cards(const QScrollArea* list);
