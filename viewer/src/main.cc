// traceview: the toolkit's desktop viewer.
#include <QApplication>

#include "app.h"
#include "appcore.h"

int main(int argc, char** argv) {
    // The option scan reads the command line as the user gave it.
    const std::string commandLine = traceview::CommandLineText(argc, argv);
    QApplication qt(argc, argv);
    QApplication::setApplicationName("traceview");
    QApplication::setDesktopFileName("traceview");
    int rc = 1;
    {
        traceview::CTraceViewerApp app;
        if (!app.InitInstance(commandLine)) return 1;
        rc = QApplication::exec();
        app.ExitInstance();
    }
    return rc;
}
