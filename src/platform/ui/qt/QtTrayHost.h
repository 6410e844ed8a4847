#pragma once

namespace platform::ui {

// Whether a tray host (a notification area) is there to take the program's icon. On X it is the
// owner of the screen's "_NET_SYSTEM_TRAY_S<n>" selection, asked of the X server each time: Qt's
// own availability query was seen to answer no for an icon docked in a host. Qt's answer stays
// for hosts reached otherwise (a StatusNotifierItem host over D-Bus, Wayland).
class QtTrayHost {
public:
    static bool present();
};

} // namespace platform::ui
