// A simulated device answers from a processor of its own; in a test it
// shares the machine with the program under test, the other tests and
// whatever else runs. RunAsDevice() puts the calling thread ahead of that
// ordinary work, so that a busy machine never makes the device late where a
// real one would not be: real-time scheduling where the system allows it
// (root, or CAP_SYS_NICE), else the highest priority among ordinary threads
// that the nice limit grants.
#ifndef ORVANE_SIM_DEVICETHREAD_H
#define ORVANE_SIM_DEVICETHREAD_H

namespace sim {

// Sets the calling thread's scheduling; a device's thread calls it first.
void RunAsDevice();

// For the test thread that measures the library's time-outs against a
// device: whether a late byte fails a read depends on the read ending when
// its time is up, which a thread held back by other work cannot do. It runs
// ahead of ordinary work too, below the devices' threads.
void RunAsMeasuringHost();

// What thread `tid` of this process is doing, as its syscall file in /proc
// shows it: running (or waiting for a processor, or not known), asleep inside
// call `number` with its first two arguments, or ended.
struct ThreadCall {
    enum State { Ended, Running, Asleep } state = Ended;
    long number = -1; // -1: in the kernel, but in no call
    unsigned long args[2] = {0, 0};

    bool polls() const;
};
ThreadCall CurrentCall(long tid);

} // namespace sim

#endif
