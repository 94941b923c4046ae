/*
 * Builds the full set of colours for one theme by name. Surface, console and the two text colours
 * are taken from Theme, so cards and panes painted by others match; the accents are shared, and
 * the rest is chosen by theme. "dark" selects the dark set and any other name the light one, the
 * same rule as in Theme::named, so the two sources agree.
 */
#include "theme_colors.h"

#include "theme.h"

namespace
{

// `rgb` needs its leading '#': without it QColor looks the text up as a colour name and ends up
// invalid.
QColor hex(const char* rgb)
{
    return QColor(QLatin1String(rgb));
}

} // namespace

ThemeColors ThemeColors::named(const QString& theme_name)
{
    // The colours cards and panes are handed come from the theme itself.
    const Theme theme = Theme::named(theme_name);
    // The fields start out invalid, and ThemeStyle paints an invalid fill or border as none. A new
    // field therefore needs a value in both branches below.
    ThemeColors c;
    c.surface = QColor(theme.surface_color);
    c.console = QColor(theme.console_color);
    c.console_text = QColor(theme.default_text_color);
    c.text = QColor(theme.widget_text_color);
    c.accent = hex("#2f74c0");
    c.accent_hover = hex("#3a82d0");
    c.accent_pressed = hex("#285f9e");
    // One value serves both themes, since the console stays dark in the light one.
    c.console_selection = hex("#264f78");
    if (theme_name == QLatin1String("dark")) {
        c.canvas = hex("#1b1e23");
        c.inset = hex("#1f2228");
        c.raised = hex("#2c313a");
        // On dark, hover is lighter than the resting colour and pressed is darker; on light, both
        // darken in turn, as white leaves no room above it.
        c.raised_hover = hex("#343a45");
        c.raised_pressed = hex("#262a31");
        c.field = hex("#17191d");
        c.console_border = hex("#2d3239");
        c.console_focus = hex("#3a6fa6");
        c.console_handle = hex("#3a414c");
        c.border = hex("#363c46");
        c.control_border = hex("#3d444f");
        c.control_hover = hex("#4d5665");
        c.subtle = hex("#2d3239");
        c.strong = hex("#465060");
        c.muted = hex("#9aa4b1");
        c.faint = hex("#646d79");
        c.disabled_fill = hex("#262a31");
        c.disabled_text = hex("#7a838f");
        c.disabled_button_text = hex("#646d79");
        c.dashed = hex("#444b57");
        c.title = hex("#c3c9d2");
        c.strip_title = hex("#8b95a2");
        c.arrow = hex("#9aa4b1");
        c.accent_border = hex("#3a82d0");
        c.focus = hex("#4c9be8");
        c.check_hover = hex("#6aaef0");
        c.checked_disabled = hex("#3a414c");
        c.selection = hex("#2c5a8a");
        c.selection_text = hex("#ffffff");
        c.handle = hex("#3a414c");
        c.handle_hover = hex("#4d5665");
        c.handle_pressed = hex("#5d6878");
        c.groove = hex("#17191d");
        c.chunk = hex("#2f6fb2");
        c.progress_text = hex("#eef1f5");
        c.selected_tab_text = hex("#f2f4f7");
    } else {
        c.canvas = hex("#eef0f3");
        c.inset = hex("#f6f7f9");
        c.raised = hex("#ffffff");
        c.raised_hover = hex("#f3f5f8");
        c.raised_pressed = hex("#e6e9ee");
        c.field = hex("#ffffff");
        // Dark shades in the light theme too: they border and scroll a console whose background is
        // #171b24.
        c.console_border = hex("#2a303b");
        c.console_focus = hex("#2f74c0");
        c.console_handle = hex("#3a4250");
        c.border = hex("#d8dce2");
        c.control_border = hex("#c6ccd4");
        c.control_hover = hex("#b0b8c3");
        c.subtle = hex("#e1e4e8");
        c.strong = hex("#b6bec9");
        c.muted = hex("#57606a");
        c.faint = hex("#8c959f");
        c.disabled_fill = hex("#f3f4f6");
        c.disabled_text = hex("#7d8590");
        c.disabled_button_text = hex("#a0a7b0");
        c.dashed = hex("#c6ccd4");
        c.title = hex("#30363d");
        c.strip_title = hex("#6a737d");
        c.arrow = hex("#6a737d");
        c.accent_border = hex("#2a68ad");
        c.focus = hex("#2f74c0");
        c.check_hover = hex("#1d4f86");
        c.checked_disabled = hex("#b6bec9");
        c.selection = hex("#cfe2f8");
        c.selection_text = hex("#1f2328");
        c.handle = hex("#c3c9d1");
        c.handle_hover = hex("#a9b1bc");
        c.handle_pressed = hex("#8c959f");
        c.groove = hex("#e8ebef");
        c.chunk = hex("#6ea6e4");
        c.progress_text = hex("#1f2328");
        c.selected_tab_text = hex("#1f2328");
    }
    return c;
}
