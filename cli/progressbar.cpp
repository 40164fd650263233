#include "cli/progressbar.h"

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace cli {

namespace {

constexpr int kBarWidth = 30;
// A terminal needs no more than a few redraws a second.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

ProgressBar::ProgressBar(std::string label, int units, std::uint64_t bytes, bool shown)
    : label_(std::move(label)), units_(std::max(1, units)), bytes_(bytes), shown_(shown),
      start_(std::chrono::steady_clock::now()), lastDraw_(start_ - kRedrawEvery)
{
    Draw(true);
}

ProgressBar::~ProgressBar()
{
    Finish(false);
}

bool ProgressBar::Wanted(bool quiet)
{
    return !quiet && ::isatty(STDERR_FILENO) == 1;
}

void ProgressBar::Step()
{
    if (done_ < units_)
        ++done_;
    Draw(false);
}

void ProgressBar::Finish(bool done)
{
    if (finished_)
        return;
    finished_ = true;
    if (!shown_)
        return;
    if (done)
        done_ = units_;
    Draw(true);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void ProgressBar::Draw(bool force)
{
    if (!shown_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDraw_ < kRedrawEvery)
        return;
    lastDraw_ = now;
    const double fraction = double(done_) / double(units_);
    const int filled = int(fraction * kBarWidth);
    const std::uint64_t bytes =
        std::min<std::uint64_t>(bytes_, std::uint64_t(fraction * double(bytes_) + 0.5));
    const double elapsed = Seconds(now - start_);
    const double rate = elapsed > 0 ? double(bytes) / elapsed : 0.0;
    std::string bar(std::size_t(filled), '#');
    bar.resize(kBarWidth, ' ');
    char tail[64];
    if (done_ >= units_ || rate <= 0)
        std::snprintf(tail, sizeof tail, "%.2f s", elapsed);
    else {
        const int left = int(double(bytes_ - bytes) / rate + 0.5);
        std::snprintf(tail, sizeof tail, "%.1f KB/s %d:%02d left", rate / 1024.0, left / 60, left % 60);
    }
    std::fprintf(stderr, "\r%-9s | %s | %3d%% %llu B %s\033[K", label_.c_str(), bar.c_str(),
                 int(fraction * 100), static_cast<unsigned long long>(bytes), tail);
    std::fflush(stderr);
}

std::string ElapsedText(std::chrono::steady_clock::time_point start)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", Seconds(std::chrono::steady_clock::now() - start));
    return text;
}

} // namespace cli
