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

enum class DevicePriority {
    RealTime, // SCHED_FIFO, above every ordinary thread
    Raised,   // a nice value below 0
    Ordinary, // neither was allowed
};

// Sets the calling thread's scheduling; a device's thread calls it first.
DevicePriority RunAsDevice();

// For the test thread that measures the library's time-outs against a
// device: whether a late byte fails a read depends on the read ending when
// its time is up, which a thread held back by other work cannot do. It runs
// ahead of ordinary work too, below the devices' threads.
DevicePriority RunAsMeasuringHost();

} // namespace sim

#endif
