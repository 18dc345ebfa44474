// SPDX-License-Identifier: GPL-3.0-or-later
// The Qt application object a window needs, for hosts that are not Qt
// programs.
#pragma once

#include <string>

namespace kantelor::window {

// True when the calling thread may show widgets: it runs the process's
// QApplication, or there was none and one has now been made on it for a host
// that runs a GLib main loop on this thread (Qt's GLib event dispatcher then
// drives the window from that loop). False, with the reason in why, when no
// window can be shown from here. An application the module did not make is
// never replaced or destroyed; the one it made lives until the process ends.
bool EnsureApplication(std::u16string& why) noexcept;

}  // namespace kantelor::window
