#pragma once

#include <thread>

// Reads the system's font configuration (fontconfig's files and caches) on a
// thread of its own while the application connects to the display. The
// window's first line of text would otherwise wait for it on the window's
// thread: it is the largest single step of the start. Made first in main(),
// finished before the first widget is.
class FontWarmUp
{
public:
    FontWarmUp();
    ~FontWarmUp();
    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

    // Waits for the reading to end; the font database then finds it done.
    void finish();

private:
    std::thread reader;
};
