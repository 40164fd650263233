// The progress bar of a transfer on standard error, drawn only when standard
// error is a terminal: "Writing | #####     |  50% 1024 B 2.1 KB/s 0:03 left".
#ifndef ORVANE_CLI_PROGRESSBAR_H
#define ORVANE_CLI_PROGRESSBAR_H

#include <chrono>
#include <cstdint>
#include <string>

namespace cli {

class ProgressBar {
public:
    // `units` steps make `bytes` bytes; `shown` false draws nothing.
    ProgressBar(std::string label, int units, std::uint64_t bytes, bool shown);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void Step();
    // Ends the bar's line (full when `done`).
    void Finish(bool done);

    // Whether bars are drawn at all: standard error is a terminal and not quiet.
    static bool Wanted(bool quiet);

private:
    void Draw(bool force);

    std::string label_;
    int units_;
    std::uint64_t bytes_;
    bool shown_;
    bool finished_ = false;
    int done_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

// Seconds since `start`, two decimals: "0.42 s".
std::string ElapsedText(std::chrono::steady_clock::time_point start);

} // namespace cli

#endif
