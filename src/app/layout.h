// The window's layout in twips, as every window places its controls: the
// client area, the four lines, the controls with their sizes, and the labels,
// which keep their left edge and take the size of their text. Each control
// goes by its name in the form ("command1", "Lista"...).
#pragma once

namespace vornel::app::layout {

inline constexpr double kClientWidth = 6015;
inline constexpr double kClientHeight = 5160;

// Colours as the form stores them, &H00BBGGRR& (a Windows COLORREF too).
inline constexpr unsigned kButtonFace = 0xEDE9EB;
inline constexpr unsigned kButtonText = 0x000000;
inline constexpr unsigned kAddressText = 0xFF8080;

// End points included, one pixel thick.
struct LinePlace {
  const char* name;
  double x1, y1, x2, y2;
};
inline constexpr LinePlace kLines[] = {{"Line1", 240, 240, 5760, 240},
                                       {"Line2", 240, 240, 240, 3840},
                                       {"Line3", 240, 3840, 5760, 3840},
                                       {"Line4", 5760, 240, 5760, 3840}};

struct ControlPlace {
  const char* name;
  double left, top, width, height;
};
inline constexpr ControlPlace kControls[] = {
    {"command3", 4560, 405, 975, 375},  {"Lista", 480, 840, 5055, 2400},
    {"Text1", 5040, 3240, 495, 285},    {"bar1", 240, 3960, 5535, 255},
    {"command1", 240, 4440, 1215, 495}, {"command2", 1680, 4440, 1215, 495},
    {"Image2", 5280, 4440, 480, 480}};

struct LabelPlace {
  const char* name;
  double left, top;
};
// The controls that take the focus, in the order Tab moves it; the list has
// it when the window opens. Labels, the bar and the logo never take it.
inline constexpr const char* kTabOrder[] = {"Lista", "Text1", "command1", "command2", "command3"};

inline constexpr LabelPlace kLabels[] = {{"Label1", 480, 360},  {"Label3", 480, 600},
                                         {"Label5", 480, 3315}, {"Label4", 4320, 3260},
                                         {"Label2", 480, 3585}, {"Label6", 3240, 4560}};

}  // namespace vornel::app::layout
