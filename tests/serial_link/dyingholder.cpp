/*
 * Puts the requested signal disposition in place, opens the port, reports that with one byte on
 * standard output, and then ends by the chosen route or waits to be killed. The disposition has to
 * come before the open, since the tests check what becomes of a handler that was already there.
 * Each setup failure returns an exit code of its own, which the parent can tell from death by
 * signal.
 */
#include "tests/serial_link/dyingholder.h"

#include "serial_link/kestrin.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

bool faulting = false;

// A positive si_code marks a signal the kernel generated; kill() gives SI_USER (0) and raise() a
// negative code on Linux.
void previousHandler(int, siginfo_t* info, void*)
{
    // A fault must reach it as the kernel reported it, with its address.
    ::_exit(faulting && info->si_code <= 0 ? kPreviousHandlerNotTheFault : kPreviousHandlerRan);
}

bool say(char byte)
{
    // Unbuffered, so the byte is in the pipe before a signal can end the process.
    return ::write(STDOUT_FILENO, &byte, 1) == 1;
}

// A real fault, which the kernel raises at the faulting instruction.
int fault(int sig)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    if (sig == SIGSEGV) {
        void* p = ::mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            *static_cast<volatile char*>(p) = 1;
        }
    } else if (sig == SIGBUS) {
        // A page past the end of an empty file.
        std::FILE* file = std::tmpfile();
        void* p = file ? ::mmap(nullptr, page, PROT_READ, MAP_SHARED, ::fileno(file), 0) : MAP_FAILED;
        if (p != MAP_FAILED) {
            static_cast<void>(*static_cast<volatile char*>(p));
        }
    }
    // Reached when the mapping failed or sig is neither SIGSEGV nor SIGBUS.
    return kHolderNoFault;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        return kHolderUsage;
    }
    const int sig = std::atoi(argv[1]);
    const std::string how = argv[2];
    const std::string before = argv[3];
    faulting = how == "fault";

    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // Set before the port opens, in place of whatever the sanitizers put there.
    if (before == "default") {
        std::signal(sig, SIG_DFL);
    } else if (before == "handler") {
        struct sigaction action {};
        action.sa_sigaction = previousHandler;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
    } else if (before == "ignored") {
        std::signal(sig, SIG_IGN);
    } else {
        return kHolderUsage;
    }

    if (OpenPort(8, 0, 0) != KESTRIN_OK) {
        return kHolderNotOpened;
    }
    if (how == "reopen") {
        ClosePort();
        if (OpenPort(8, 0, 0) != KESTRIN_OK) {
            return kHolderNotOpened;
        }
    }
    if (!say(kOpenedByte)) {
        return kHolderNotOpened;
    }
    if (how == "fault") {
        return fault(sig);
    }
    if (how == "abort") {
        std::abort();
    }
    if (how == "raise") {
        // Returns here if the signal is ignored; the holder then waits below, port still open.
        std::raise(sig);
        if (!say(kSurvivedByte)) {
            return kHolderUsage;
        }
    }
    // pause() returns after a handler has run, hence the loop.
    for (;;) {
        ::pause();
    }
}
