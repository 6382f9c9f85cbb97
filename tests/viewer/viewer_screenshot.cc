// The main job on a real X server (run under xvfb-run): sleesim serves
// lines, the viewer starts on it as a user would (the start-up dialog
// answered), opens the live windows of lines 0 to 3 and follows them for a
// few seconds; then the screen is saved as a picture. With "status", the
// line status and threads windows instead, beside line 1's live log.
//
//   viewer_screenshot SLEESIM OUTPUT.png [status]
#include <QApplication>
#include <QDialog>
#include <QMdiArea>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <string>

#include "../support/child_process.h"
#include "app.h"
#include "mainframe.h"
#include "prompts.h"
#include "traceview/ids.h"
#include "viewlog.h"

namespace {
class AcceptAll : public traceview::CPrompts {
public:
    int Exec(QDialog& dialog) override {
        dialog.accept();
        return QDialog::Accepted;
    }
};
}  // namespace

int main(int argc, char** argv) {
    const bool status = argc == 4 && std::string(argv[3]) == "status";
    if (argc != 3 && !status) {
        std::fprintf(stderr, "usage: viewer_screenshot SLEESIM OUTPUT.png [status]\n");
        return 1;
    }
    QApplication qt(argc, argv);
    const auto sim = kxtest::StartReady({argv[1], "--lines", "3", "--rate", "20", "--records-per-sec", "5"},
                                        kxtest::kSleesimReady);
    if (!sim) {
        std::fprintf(stderr, "sleesim did not start\n");
        return 2;
    }
    AcceptAll prompts;
    traceview::SetPrompts(&prompts);
    int rc = 0;
    {
        traceview::CTraceViewerApp app;
        app.InitInstance("traceview");
        // No window manager under Xvfb: the window takes the screen itself.
        app.MainFrame()->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        if (status) {
            app.OpenLineLog(1);
            app.MainFrame()->Action(traceview::ID_LINE_STATUS)->trigger();
            app.MainFrame()->Action(traceview::ID_ALL_THREADS)->trigger();
        } else {
            for (uint32_t line = 0; line <= 3; ++line) app.OpenLineLog(line);
        }
        app.MainFrame()->MdiArea()->tileSubWindows();
        QTest::qWait(4000);
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        if (shot.isNull() || !shot.save(argv[2])) {
            std::fprintf(stderr, "could not save %s\n", argv[2]);
            rc = 2;
        } else {
            std::printf("saved %s (%dx%d)\n", argv[2], shot.width(), shot.height());
        }
        traceview::g_viewerClosing = true;
        app.MainFrame()->close();
        app.ExitInstance();
    }
    traceview::SetPrompts(nullptr);
    sim->Signal(SIGTERM);
    sim->Wait(30);
    return rc;
}
