// Kestrin's own cost of one board read exchange: SendOrder with the read
// frame of 256 bytes (11 bytes out, 261 back) against a pty peer that answers
// as soon as it has the request. The pty has no line time, so what is left
// is the library (purges, poll waits, reads) plus the pty round trip. The
// line itself needs line_us_57600 per exchange at 57600 baud, 10 bits a byte.
#include "serial_link/kestrin.h"
#include "tests/support/ptypair.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr int kRequestLen = 11;
constexpr int kReplyLen = 261;
constexpr int kTimeoutMs = 100;

unsigned char checksum(const Bytes& bytes)
{
    unsigned sum = 0;
    for (unsigned char b : bytes) {
        sum += b;
    }
    return static_cast<unsigned char>(0x100 - (sum & 0xFF));
}

void SendOrderRead256(benchmark::State& state)
{
    PtyPair pty(1);
    ClosePort();
    SetCommPort(1);
    SetCommBaud(57600);
    if (!pty.isOpen() || OpenPort(8, 0, 0) != KESTRIN_OK) {
        state.SkipWithError("cannot open the pty as COM1");
        return;
    }
    SetFrameHead(0x52);

    Bytes request{0x52, 0x22, 0x00, 0x07, 0x00, 0x10, 0x12, 0x00, 0x01, 0x00};
    request.push_back(checksum(request));
    Bytes reply{0x52, 0xA0, 0x01, 0x01};
    for (int i = 0; i < 256; ++i) {
        reply.push_back(static_cast<unsigned char>(i));
    }
    reply.push_back(checksum(reply));

    std::atomic<bool> running{true};
    pty.play([&](PtyPair& device) {
        while (running) {
            if (device.read(kRequestLen, 20).size() == static_cast<std::size_t>(kRequestLen)) {
                device.write(reply);
            }
        }
    });

    // Timed by hand so that an exchange lost to the purge race below is
    // counted, repeated and kept out of the figure.
    Bytes got(kReplyLen);
    long failures = 0;
    for (auto _ : state) {
        for (;;) {
            const auto start = std::chrono::steady_clock::now();
            const int rc = SendOrder(request.data(), got.data(), kTimeoutMs, kReplyLen);
            const auto end = std::chrono::steady_clock::now();
            if (rc == KESTRIN_OK) {
                state.SetIterationTime(std::chrono::duration<double>(end - start).count());
                break;
            }
            ++failures;
        }
        benchmark::DoNotOptimize(got.data());
    }
    running = false;
    pty.join();
    ClosePort();

    // A peer this fast can answer before the purge that follows the write
    // (Kestrin drops what came in during the write) and lose its reply to
    // it; a device on a real line cannot. Such exchanges count here.
    state.counters["failures"] = static_cast<double>(failures);
    state.counters["line_us_57600"] = (kRequestLen + kReplyLen) * 10 * 1e6 / 57600;
}

BENCHMARK(SendOrderRead256)->Unit(benchmark::kMicrosecond)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
