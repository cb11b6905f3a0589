// The editor's side panels on the GUI thread.
//
// Captions sheet, 1,000 captions: "show_ms" is the time from showing the sheet to its
// first painted frame (target: 150 ms on two cores), "ratio_to_list" that over a plain
// QListView of the same 1,000 texts shown and painted the same way in the same run.
// "keystroke_ms" is one key typed into a caption's field until the events it causes
// are done, the repaint of what changed included (the median of 40 keys; target:
// 2 ms on two cores; "keystroke_longest_ms" the slowest), "ratio_to_field" that over
// the same key into a lone QPlainTextEdit of the same text.
//
// Background picker reopened: the tiles' pictures are rendered once; "reopen_ms" is
// making the picker again, showing it and painting its first frame (the median of 20;
// target: 16 ms on two cores; "reopen_longest_ms" the slowest), "ratio_to_labels" that
// over a plain widget of fifteen 72-point labels and four sliders shown and painted
// the same way.
#include "editor/panels/BackgroundPickerPopover.h"
#include "editor/panels/CaptionsEditorSheet.h"
#include "editor/panels/DesktopBackgroundView.h"
#include "editor/state/EditorState.h"
#include "services/ToastCenter.h"

#include "../common/BenchMain.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QSlider>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

using namespace ombrix;

namespace {

double millisecondsOf(const std::function<void()> &work)
{
    const auto begin = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

// Shows `widget` and paints its first frame.
void showAndPaint(QWidget &widget, QImage &frame)
{
    widget.show();
    QCoreApplication::processEvents();
    widget.render(&frame);
}

QList<model::CaptionSegment> captions(int count)
{
    QList<model::CaptionSegment> list;
    for (int i = 0; i < count; ++i) {
        const QString text = i % 7 == 0
            ? QStringLiteral("A longer caption number %1 that wraps onto a second line in its field because it goes on")
                  .arg(i)
            : QStringLiteral("Caption number %1 of the walkthrough").arg(i);
        list.append({ QUuid::createUuid(), i * 2.0, i * 2.0 + 1.8, text, {} });
    }
    return list;
}

void typeInto(QWidget *field)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(field, &release);
}

void BM_CaptionsSheet(benchmark::State &state)
{
    const QList<model::CaptionSegment> list = captions(int(state.range(0)));
    QStringList texts;
    for (const auto &caption : list)
        texts.append(caption.text);
    QImage frame(editor::CaptionsEditorSheet::kSize, QImage::Format_ARGB32_Premultiplied);
    double show = 0;
    double plain = 0;
    double keystroke = 0;
    double longestKey = 0;
    double field = 0;
    for (auto _ : state) {
        editor::CaptionsEditorSheet sheet([](const QList<model::CaptionSegment> &) {});
        sheet.setOriginal(list);
        show = std::max(show, millisecondsOf([&] { showAndPaint(sheet, frame); }));

        QListView view;
        QStringListModel model(texts);
        view.setModel(&model);
        view.resize(editor::CaptionsEditorSheet::kSize);
        plain = std::max(plain, millisecondsOf([&] { showAndPaint(view, frame); }));

        QPlainTextEdit *target = sheet.fieldFor(list.at(3).id);
        target->setFocus();
        const auto keys = [](QWidget *into) {
            std::vector<double> times;
            for (int i = 0; i < 40; ++i) {
                times.push_back(millisecondsOf([&] {
                    typeInto(into);
                    QCoreApplication::processEvents();
                }));
            }
            std::sort(times.begin(), times.end());
            return std::pair { times[times.size() / 2], times.back() };
        };
        const auto [median, slowest] = keys(target);
        keystroke = std::max(keystroke, median);
        longestKey = std::max(longestKey, slowest);

        QPlainTextEdit lone(list.at(3).text);
        lone.resize(400, 40);
        lone.show();
        QCoreApplication::processEvents();
        lone.setFocus();
        field = std::max(field, keys(&lone).first);
    }
    state.counters["show_ms"] = show;
    state.counters["list_ms"] = plain;
    state.counters["ratio_to_list"] = show / plain;
    state.counters["keystroke_ms"] = keystroke;
    state.counters["keystroke_longest_ms"] = longestKey;
    state.counters["field_ms"] = field;
    state.counters["ratio_to_field"] = keystroke / field;
}
BENCHMARK(BM_CaptionsSheet)->Arg(1'000)->Iterations(5)->Unit(benchmark::kMillisecond);

// Every tile of `widget` has its picture.
void waitForPictures(QWidget &widget)
{
    for (;;) {
        bool rendering = false;
        for (auto *view : widget.findChildren<editor::DesktopBackgroundView *>())
            rendering = rendering || view->isRendering();
        if (!rendering)
            return;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

void BM_PickerReopen(benchmark::State &state)
{
    QTemporaryDir dir;
    editor::EditorState take(
        QUuid::createUuid(), QUrl::fromLocalFile(dir.filePath(QStringLiteral("screen.mp4"))), std::nullopt);
    app::ToastCenter toasts;
    QImage frame(QSize(editor::BackgroundPickerPopover::kWidth, 700), QImage::Format_ARGB32_Premultiplied);
    {
        editor::BackgroundPickerPopover first(take, toasts);
        first.show();
        waitForPictures(first);
    }
    std::vector<double> reopens;
    std::vector<double> plains;
    for (auto _ : state) {
        reopens.push_back(millisecondsOf([&] {
            editor::BackgroundPickerPopover picker(take, toasts);
            showAndPaint(picker, frame);
        }));
        plains.push_back(millisecondsOf([&] {
            QWidget plain;
            auto *column = new QVBoxLayout(&plain);
            auto *grid = new QGridLayout;
            for (int i = 0; i < 15; ++i) {
                auto *label = new QLabel(QStringLiteral("Tile %1").arg(i), &plain);
                label->setFixedSize(72, 72);
                label->setAutoFillBackground(true);
                grid->addWidget(label, i / 4, i % 4);
            }
            column->addLayout(grid);
            for (int i = 0; i < 4; ++i)
                column->addWidget(new QSlider(Qt::Horizontal, &plain));
            plain.setFixedWidth(editor::BackgroundPickerPopover::kWidth);
            showAndPaint(plain, frame);
        }));
    }
    std::sort(reopens.begin(), reopens.end());
    std::sort(plains.begin(), plains.end());
    const double reopen = reopens[reopens.size() / 2];
    const double labels = plains[plains.size() / 2];
    state.counters["reopen_ms"] = reopen;
    state.counters["reopen_longest_ms"] = reopens.back();
    state.counters["labels_ms"] = labels;
    state.counters["ratio_to_labels"] = reopen / labels;
}
BENCHMARK(BM_PickerReopen)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return ombrix::bench::runBenchmarks<QApplication>(argc, argv);
}
