/*
 * Keeps one swappable host pointer, which callers still own.
 */
#include "debugger/debuggerhost.h"

namespace {

DebuggerHost* current = nullptr;

} // namespace

DebuggerHost& debuggerHost()
{
    // Precondition: a host is installed.
    return *current;
}

DebuggerHost* setDebuggerHost(DebuggerHost* host)
{
    DebuggerHost* previous = current;
    current = host;
    return previous;
}
