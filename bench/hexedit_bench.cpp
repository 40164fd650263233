// Hex buffer speed: a full 512 KB image through Intel HEX (load and save),
// srec_cat converting the same file for comparison, the memory the cells
// take, and painting the view.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "controls/hexedit.h"

namespace {

constexpr int kImageBytes = 512 * 1024;

QApplication& App()
{
    static int argc = 1;
    static char name[] = "bench_hexedit";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// The files live in memory where the machine has a memory file system: the
// figures are then the programs' own work, not the disk's. (A save waits
// until the disk holds the data before it replaces the old file; srec_cat
// does not, so on a disk the comparison would be of unlike things.)
QString TempTemplate()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    if (shm.isDir() && shm.isWritable()) {
        return QStringLiteral("/dev/shm/bench_hexedit-XXXXXX");
    }
    return QDir::tempPath() + QStringLiteral("/bench_hexedit-XXXXXX");
}

struct Fixture {
    Fixture()
    {
        App();
        edit = std::make_unique<THexEdit>();
        edit->ModifyDisplayMainSize(kImageBytes / 16);
        std::vector<std::uint8_t> img(kImageBytes);
        std::uint32_t x = 12345;
        for (int i = 0; i < kImageBytes; ++i) {
            x = x * 1103515245u + 12345u;
            img[static_cast<std::size_t>(i)] =
                (i / 4096) % 7 == 3 ? 0xFF : static_cast<std::uint8_t>(x >> 16);
        }
        edit->SetData(0, kImageBytes, img.data(), edit->GetDataFontColor());
        file = dir.filePath(QStringLiteral("image.hex"));
        edit->SaveToHexFile(file);
    }
    QTemporaryDir dir{TempTemplate()};
    QString file;
    std::unique_ptr<THexEdit> edit;
};

Fixture& Shared()
{
    static Fixture f;
    return f;
}

void BM_SaveHex512K(benchmark::State& state)
{
    Fixture& f = Shared();
    const QString out = f.dir.filePath(QStringLiteral("save.hex"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.edit->SaveToHexFile(out));
    }
    state.SetBytesProcessed(state.iterations() * kImageBytes);
}
BENCHMARK(BM_SaveHex512K)->Unit(benchmark::kMillisecond);

void BM_LoadHex512K(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.edit->LoadFromHexFile(f.file));
    }
    state.SetBytesProcessed(state.iterations() * kImageBytes);
}
BENCHMARK(BM_LoadHex512K)->Unit(benchmark::kMillisecond);

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    return d.count();
}

bool RunTool(const QString& tool, const QStringList& args)
{
    QProcess p;
    p.start(tool, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// srec_cat converting the same file, beside our own load plus save of it.
// srec_cat's net time is its conversion less its start-up (the same tool
// converting an empty input); medians of the rounds, so that a round
// disturbed by other work on the machine does not count.
void BM_SrecCatNetVersusOrvane512K(benchmark::State& state)
{
    Fixture& f = Shared();
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("srec_cat"));
    if (tool.isEmpty()) {
        state.SkipWithError("srec_cat is not installed");
        return;
    }
    const QString srecOut = f.dir.filePath(QStringLiteral("srec.hex"));
    const QString ourOut = f.dir.filePath(QStringLiteral("convert.hex"));
    const QStringList convert = {f.file, QStringLiteral("-intel"), QStringLiteral("-o"), srecOut,
                                 QStringLiteral("-intel")};
    const QStringList startUp = {QStringLiteral("/dev/null"), QStringLiteral("-binary"), QStringLiteral("-o"),
                                 QStringLiteral("/dev/null"), QStringLiteral("-intel")};
    std::vector<double> converts, startUps, loads, saves;
    bool ok = true;
    for (auto _ : state) {
        converts.push_back(Seconds([&] { ok = RunTool(tool, convert) && ok; }));
        startUps.push_back(Seconds([&] { ok = RunTool(tool, startUp) && ok; }));
        loads.push_back(Seconds([&] { ok = f.edit->LoadFromHexFile(f.file) && ok; }));
        saves.push_back(Seconds([&] { ok = f.edit->SaveToHexFile(ourOut) && ok; }));
    }
    if (!ok) {
        state.SkipWithError("a conversion failed");
        return;
    }
    const double net = Median(converts) - Median(startUps);
    const double load = Median(loads);
    const double save = Median(saves);
    state.counters["srec_cat_net_ms"] = net * 1000;
    state.counters["orvane_load_ms"] = load * 1000;
    state.counters["orvane_save_ms"] = save * 1000;
    state.counters["srec_cat_net_over_orvane"] = load + save > 0 ? net / (load + save) : 0;
    std::printf("Intel HEX, 512 KB with type-04 records: load %.2f ms + save %.2f ms = %.2f ms; "
                "srec_cat %.2f ms - start-up %.2f ms = net %.2f ms; net / ours = %.1fx\n",
                load * 1000, save * 1000, (load + save) * 1000, Median(converts) * 1000,
                Median(startUps) * 1000, net * 1000, net / (load + save));
}
BENCHMARK(BM_SrecCatNetVersusOrvane512K)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

void PrepareView(THexEdit& edit)
{
    edit.resize(720, 600);
    edit.show();
    QApplication::processEvents();
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
    QApplication::sendEvent(&edit, &end);
}

void BM_RepaintAtEnd512K(benchmark::State& state)
{
    Fixture& f = Shared();
    PrepareView(*f.edit);
    QImage img(f.edit->viewport()->size(), QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter p(&img);
        f.edit->RenderView(p);
    }
}
BENCHMARK(BM_RepaintAtEnd512K)->Unit(benchmark::kMicrosecond);

void BM_PageDownStep512K(benchmark::State& state)
{
    Fixture& f = Shared();
    PrepareView(*f.edit);
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::ControlModifier);
    QApplication::sendEvent(f.edit.get(), &home);
    QImage img(f.edit->viewport()->size(), QImage::Format_RGB32);
    for (auto _ : state) {
        if (f.edit->TopLine() >= f.edit->Layout().MaxTopLine()) {
            state.PauseTiming();
            QApplication::sendEvent(f.edit.get(), &home);
            state.ResumeTiming();
        }
        QKeyEvent down(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        QApplication::sendEvent(f.edit.get(), &down);
        QPainter p(&img);
        f.edit->RenderView(p);
    }
}
BENCHMARK(BM_PageDownStep512K)->Unit(benchmark::kMicrosecond);

} // namespace

// Heap bytes the cells of a 512 KB buffer hold, per image byte; the edit
// history is one fixed block whatever the image size.
void ReportMemory()
{
    THexEdit edit;
    edit.ModifyDisplayMainSize(kImageBytes / 16);
    const double perByte =
        static_cast<double>(edit.Image().MemoryBytes()) / static_cast<double>(edit.DisplayLength());
    std::printf("memory: %.2f bytes per image byte (cells of a 512 KB buffer); edit history %zu "
                "bytes (%.2f per image byte)\n",
                perByte, sizeof(hexedit::EditHistory),
                static_cast<double>(sizeof(hexedit::EditHistory)) / kImageBytes);
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    App();
    ReportMemory();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
