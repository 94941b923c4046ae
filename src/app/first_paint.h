#pragma once

#include <QWidget>
#include <chrono>
#include <functional>

// Runs `work` once, on the event-loop turn after `widget` was first painted,
// or after `latest` if the widget is not painted by then (hidden, minimised).
// For start-up work the first paint does not need.
void after_first_paint(QWidget* widget, std::function<void()> work,
                       std::chrono::milliseconds latest = std::chrono::milliseconds(500));
