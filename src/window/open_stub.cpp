// Placeholder until the measurement window lands.
#include "window/open.hpp"

namespace kantelor::window {

bool OpenMesure(records::TPVDll, uint64_t) noexcept { return false; }

}  // namespace kantelor::window
