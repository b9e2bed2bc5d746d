// Building and showing the skin window (with its step guide) and a message box, against a
// plain QDialog of the same size with the same number and kinds of child widgets.
#include "ui/OrvelBaseWindow.h"
#include "ui/OrvelMessageBox.h"

#include <QApplication>
#include <QDialog>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Tally of a widget's descendant widgets by kind, used to give the plain and styled dialogs the
// same mix of children as the skin's windows.
struct WidgetCounts
{
    int labels = 0;
    int buttons = 0;
    int plain = 0;
};

// findChildren searches recursively by default, so grandchildren count too; a widget that is
// neither a QLabel nor a QPushButton (nor a subclass of either) is counted as plain.
WidgetCounts countChildren(const QWidget* root)
{
    WidgetCounts counts;
    const auto children = root->findChildren<QWidget*>();
    for (const QWidget* child : children) {
        if (qobject_cast<const QLabel*>(child))
            ++counts.labels;
        else if (qobject_cast<const QPushButton*>(child))
            ++counts.buttons;
        else
            ++counts.plain;
    }
    return counts;
}

std::unique_ptr<OrvelBaseWindow> makeSkinWindow()
{
    auto window = std::make_unique<OrvelBaseWindow>(nullptr, false);
    window->setCurrentStep(2);
    window->addStepButtons(window.get(), SLOT(show()), SLOT(show()));
    return window;
}

std::unique_ptr<OrvelMessageBox> makeMessageBox()
{
    return std::make_unique<OrvelMessageBox>(QStringLiteral("Note"), QStringLiteral("Exit the program?"),
                                             QStringLiteral("Yes"), QStringLiteral("No"));
}

// A plain dialog of the given size with the same kinds of children, placed side by side.
std::unique_ptr<QDialog> makePlainDialog(QSize size, const WidgetCounts& counts)
{
    auto dialog = std::make_unique<QDialog>();
    dialog->setFixedSize(size);
    // x runs on across all three loops, so each child sits 7 px right of the one before and wraps
    // at the width: in a 342 px dialog the 50th child is placed at 350 % 342 = 8.
    int x = 0;
    for (int i = 0; i < counts.labels; ++i) {
        auto* label = new QLabel(QStringLiteral("Label text"), dialog.get());
        label->setGeometry(x++ * 7 % size.width(), 10, 80, 20);
    }
    for (int i = 0; i < counts.buttons; ++i) {
        auto* button = new QPushButton(QStringLiteral("Button"), dialog.get());
        button->setGeometry(x++ * 7 % size.width(), 40, 80, 30);
    }
    for (int i = 0; i < counts.plain; ++i)
        (new QWidget(dialog.get()))->setGeometry(x++ * 7 % size.width(), 80, 40, 20);
    return dialog;
}

// The same dialog built the skin's way, without the skin's classes: a white panel with the
// panel style sheet and drop shadow carrying the children, the buttons with a button style
// sheet. Separates the cost of Qt's style sheet engine and shadow from our own code.
std::unique_ptr<QDialog> makeStyledDialog(QSize size, const WidgetCounts& counts)
{
    auto dialog = std::make_unique<QDialog>();
    dialog->setFixedSize(size);
    dialog->setAttribute(Qt::WA_TranslucentBackground, true);
    auto* panel = new QWidget(dialog.get());
    panel->setObjectName(QStringLiteral("mainWidget"));
    // The panel is inset 4 px on every side, so a 690x460 dialog gets a 682x452 panel at (4,4).
    panel->setGeometry(4, 4, size.width() - 8, size.height() - 8);
    panel->setStyleSheet(QStringLiteral("#mainWidget{background: white;}"));
    auto* shadow = new QGraphicsDropShadowEffect(panel);
    shadow->setBlurRadius(4.0);
    shadow->setOffset(0, 0);
    shadow->setColor(Qt::lightGray);
    panel->setGraphicsEffect(shadow);
    int x = 0;
    for (int i = 0; i < counts.labels; ++i) {
        auto* label = new QLabel(QStringLiteral("Label text"), panel);
        label->setGeometry(x++ * 7 % size.width(), 10, 80, 20);
    }
    for (int i = 0; i < counts.buttons; ++i) {
        auto* button = new QPushButton(QStringLiteral("Button"), panel);
        button->setObjectName(QStringLiteral("commBtn"));
        // Each button gets its own style sheet, so the style engine handles as many sheets as
        // there are buttons.
        button->setStyleSheet(QStringLiteral("#commBtn{background-color: #44b549 ;border-radius: 4px; color: white;}"));
        button->setGeometry(x++ * 7 % size.width(), 40, 80, 30);
    }
    // Starts at 1 because the panel is itself one plain child, which keeps the plain total equal
    // to counts.plain whenever that is at least 1.
    for (int i = 1; i < counts.plain; ++i)
        (new QWidget(panel))->setGeometry(x++ * 7 % size.width(), 80, 40, 20);
    return dialog;
}

// The widget is made, shown and destroyed inside each timed iteration; paint 0 times construction,
// show() and destruction alone, while paint 1 also runs pending events so that the first paint is
// included.
template <class Make> void buildAndShow(benchmark::State& state, Make make)
{
    for (auto _ : state) {
        auto widget = make();
        widget->show();
        if (state.range(0))
            QApplication::processEvents(); // the first paint
        benchmark::DoNotOptimize(widget.get());
    }
}

// Counts for the plain and styled copies of the skin window: the window's descendants plus those
// of a message box, adjusted below.
WidgetCounts skinCounts()
{
    // The window's own children plus its waiting box, which the constructor builds too.
    auto window = makeSkinWindow();
    WidgetCounts counts = countChildren(window.get());
    const WidgetCounts box = countChildren(makeMessageBox().get());
    counts.labels += box.labels;
    counts.buttons += box.buttons - 2; // the waiting box has no OK and Cancel
    counts.plain += box.plain + 1;
    return counts;
}

void BM_SkinWindowWithGuide(benchmark::State& state)
{
    buildAndShow(state, makeSkinWindow);
}

void BM_PlainDialogLikeSkinWindow(benchmark::State& state)
{
    // Static, so the counts are worked out once, on the first run and before the timed loop, then
    // shared by the paint 0 and paint 1 runs; building the counting windows is never timed.
    static const WidgetCounts counts = skinCounts();
    buildAndShow(state, [] { return makePlainDialog(QSize(690, 460), counts); });
    // Set after the loop: the number of children the plain copy was given.
    state.counters["children"] = counts.labels + counts.buttons + counts.plain;
}

void BM_StyledDialogLikeSkinWindow(benchmark::State& state)
{
    static const WidgetCounts counts = skinCounts();
    buildAndShow(state, [] { return makeStyledDialog(QSize(690, 460), counts); });
}

void BM_MessageBox(benchmark::State& state)
{
    buildAndShow(state, makeMessageBox);
}

void BM_PlainDialogLikeMessageBox(benchmark::State& state)
{
    // The message box built here exists only to be counted and is destroyed at the end of this
    // statement.
    static const WidgetCounts counts = countChildren(makeMessageBox().get());
    buildAndShow(state, [] { return makePlainDialog(QSize(342, 205), counts); });
    state.counters["children"] = counts.labels + counts.buttons + counts.plain;
}

void BM_StyledDialogLikeMessageBox(benchmark::State& state)
{
    static const WidgetCounts counts = countChildren(makeMessageBox().get());
    buildAndShow(state, [] { return makeStyledDialog(QSize(342, 205), counts); });
}

} // namespace

// Each benchmark runs twice, once with paint 0 and once with paint 1, reported in microseconds.
BENCHMARK(BM_SkinWindowWithGuide)->ArgName("paint")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainDialogLikeSkinWindow)->ArgName("paint")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StyledDialogLikeSkinWindow)->ArgName("paint")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MessageBox)->ArgName("paint")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainDialogLikeMessageBox)->ArgName("paint")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StyledDialogLikeMessageBox)->ArgName("paint")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // Offscreen is used only when no platform is set, so a caller's choice stands; it has to be in
    // the environment before QApplication is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Any argument Google Benchmark did not recognise ends the run with status 1 before anything
    // is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
