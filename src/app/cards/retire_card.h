#pragma once

class QWidget;

// Takes a card off its list at once, so that cards inserted before its
// deferred delete still land at their record's index, hides it and deletes it
// when control returns to the event loop.
void retire_card(QWidget* card);
