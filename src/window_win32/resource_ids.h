// The numbers of the window's resources (resources.rc): the pictures, the
// password box and its controls. Also read by the resource compiler.
#pragma once

#define VORNEL_ICON_LOGO 1
#define VORNEL_ICON_OPEN_FOLDER 2

#define VORNEL_PASSWORD_BOX 100
#define VORNEL_PASSWORD_PROMPT 101
#define VORNEL_PASSWORD_EDIT 102
#define VORNEL_PASSWORD_TRY_ON_OTHERS 103
