// Hex buffer speed: a full 512 KB image through Intel HEX (load and save),
// srec_cat converting the same file for comparison, and painting the view.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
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
      img[static_cast<std::size_t>(i)] = (i / 4096) % 7 == 3 ? 0xFF : static_cast<std::uint8_t>(x >> 16);
    }
    edit->SetData(0, kImageBytes, img.data(), edit->GetDataFontColor());
    file = dir.filePath(QStringLiteral("image.hex"));
    edit->SaveToHexFile(file);
  }
  QTemporaryDir dir;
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

double OrvaneConvertSeconds(Fixture& f)
{
  const QString out = f.dir.filePath(QStringLiteral("convert.hex"));
  constexpr int kRounds = 5;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    f.edit->LoadFromHexFile(f.file);
    f.edit->SaveToHexFile(out);
  }
  const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
  return d.count() / kRounds;
}

// srec_cat reading and writing the same file, as a process, beside our own
// load plus save of it; the counter is how many times longer srec_cat takes.
void BM_SrecCatConvert512K(benchmark::State& state)
{
  Fixture& f = Shared();
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("srec_cat"));
  if (tool.isEmpty()) {
    state.SkipWithError("srec_cat is not installed");
    return;
  }
  const QString out = f.dir.filePath(QStringLiteral("srec.hex"));
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    QProcess p;
    p.start(tool, {f.file, QStringLiteral("-intel"), QStringLiteral("-o"), out,
                   QStringLiteral("-intel")});
    p.waitForFinished(-1);
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    total += d.count();
  }
  const double ours = OrvaneConvertSeconds(f);
  const double theirs = total / static_cast<double>(state.iterations());
  state.counters["srec_cat_over_orvane"] = ours > 0 ? theirs / ours : 0;
  state.counters["orvane_ms"] = ours * 1000;
}
BENCHMARK(BM_SrecCatConvert512K)->Unit(benchmark::kMillisecond)->UseRealTime();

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

}  // namespace

int main(int argc, char** argv)
{
  qputenv("QT_QPA_PLATFORM", "offscreen");
  benchmark::Initialize(&argc, argv);
  App();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
