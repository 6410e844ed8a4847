#pragma once

#include "launcher/api/CZARLauncherActiveXApp.h"

class DesktopDialogs;

// The launcher the program gives the session controller: the check program verified and unpacked
// from the Access Point's archive, requests to the Access Point sent with the certificate question,
// boxes and questions through dialogs (null: none is shown, a failing certificate is refused).
LauncherFactory accessPointLauncherFactory(DesktopDialogs* dialogs);
