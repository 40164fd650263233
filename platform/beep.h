// The completion tone goes through one seam so tests can count tones
// without hearing or waiting for them.
#ifndef ORVANE_PLATFORM_BEEP_H
#define ORVANE_PLATFORM_BEEP_H

class Beeper {
public:
    virtual ~Beeper() = default;
    // Sounds a tone and returns after it has ended.
    virtual void beep(int frequencyHz, int durationMs) = 0;
};

Beeper& beeper();
// Installs `b` (nullptr restores the real one). Returns the previous one.
Beeper* setBeeper(Beeper* b);

class ScopedBeeper {
public:
    explicit ScopedBeeper(Beeper& b) : previous_(setBeeper(&b)) {}
    ~ScopedBeeper() { setBeeper(previous_); }
    ScopedBeeper(const ScopedBeeper&) = delete;
    ScopedBeeper& operator=(const ScopedBeeper&) = delete;

private:
    Beeper* previous_;
};

#endif
