/*
 * Keeps two host pointers without owning them; setProgramOpHost must run before opHost() unless an
 * override is installed.
 */
#include "operations/ophost.h"

namespace {

OpHost* current = nullptr;
OpHost* program = nullptr;

} // namespace

OpHost& opHost()
{
    return current ? *current : *program;
}

OpHost* setOpHost(OpHost* host)
{
    OpHost* previous = current;
    current = host;
    return previous;
}

void setProgramOpHost(OpHost* host)
{
    program = host;
}
