// Placeholder until the simulation thread lands: no run can be started.
#include "engine/run.hpp"

namespace kantelor::engine {

std::shared_ptr<TCalMesure> TCalMesure::Create(records::TPVDll, std::shared_ptr<WindowLink>) {
    return nullptr;
}

}  // namespace kantelor::engine
