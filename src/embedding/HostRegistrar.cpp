#include "embedding/HostRegistrar.h"

namespace zelvo::embedding {

HostRegistrar::~HostRegistrar() {
    // Runs while messenger and view are still valid: the plug-in's destructor may need both.
    if (m_onDestroyed)
        m_onDestroyed(ref());
}

} // namespace zelvo::embedding
