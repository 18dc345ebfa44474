// SPDX-License-Identifier: GPL-3.0-or-later
// kantelor-host [NETLIST]: the interactive host. Its main window lists the
// circuit's components and instruments; a double-click on an instrument
// opens its measurement window (several at once); a pane shows the log.
// File > Open and Reload load another netlist or the same one again, as
// does any change of the netlist on disk. A reload of the same file keeps
// the instruments open then open with their dials as they were, where the
// scope is still there; another file is another circuit, with its own
// *@scope settings.
#pragma once

#include <cstdint>
#include <string>

namespace host {

struct InteractiveOptions {
    std::string netlist;  // empty: the host starts with no circuit
    uint16_t language = 9;
    std::string moduleDir;
    // On SIGUSR1 the host writes a picture of the screen and of every
    // top-level window into this folder (empty: no pictures).
    std::string grabDir;
};

// Needs a QApplication on a display; runs its event loop. A netlist given
// that cannot be loaded ends it at once with kRunBadInput or kRunSetupFailed.
int RunInteractive(const InteractiveOptions &options);

// Told when the interactive host has no display to show its windows on.
inline constexpr char kNoDisplayText[] =
    "no display: the interactive host needs an X11 or Wayland display "
    "(DISPLAY or WAYLAND_DISPLAY); 'kantelor-host run NETLIST' runs a scope without one";

}  // namespace host
