// kantelor-host NETLIST: the interactive host. Its main window lists the
// circuit's components and instruments; a double-click on an instrument
// opens its measurement window (several at once); a pane shows the log.
#pragma once

#include <cstdint>
#include <string>

namespace host {

struct InteractiveOptions {
    std::string netlist;
    uint16_t language = 9;
    std::string moduleDir;
    // On SIGUSR1 the host writes a picture of the screen and of every
    // top-level window into this folder (empty: no pictures).
    std::string grabDir;
};

// Needs a QApplication; runs its event loop.
int RunInteractive(const InteractiveOptions &options);

}  // namespace host
