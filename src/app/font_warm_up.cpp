#include "font_warm_up.h"

#include <fontconfig/fontconfig.h>

// fontconfig builds its configuration once per process; a second caller
// meanwhile builds its own and keeps the one that was first, so the font
// database is right either way.
FontWarmUp::FontWarmUp()
    : reader([] { FcInit(); })
{
}

FontWarmUp::~FontWarmUp()
{
    finish();
}

void FontWarmUp::finish()
{
    if (reader.joinable())
        reader.join();
}
