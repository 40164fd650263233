/*
 * Holds a non-owning atomic pointer to the shared state, null until an owner installs one.
 */
#include "protocol/sharedstate.h"

namespace protocol {

namespace {

std::atomic<SharedState*> current{nullptr};

} // namespace

SharedState* sharedState()
{
    return current.load();
}

SharedState* setSharedState(SharedState* state)
{
    return current.exchange(state);
}

} // namespace protocol
