#pragma once
// What the viewer's widget tests share: a recording stand-in that answers
// message boxes, modal dialogs and file choosers; finding a widget by its
// control id; and the main() that runs the suite a test entry names.
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QStringList>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "../support/child_process.h"
#include "app.h"
#include "mainframe.h"
#include "prompts.h"
#include "traceview/ids.h"

namespace viewertest {

constexpr int kWaitMs = 30000;  // generous: the machine may be busy

class Recorder : public traceview::CPrompts {
public:
    explicit Recorder(QMessageBox::StandardButton answer = QMessageBox::Yes) : answer(answer) {}

    QStringList shown;    // "caption|text" of every box shown or question asked
    QStringList dialogs;  // object names of the dialogs run
    std::function<int(QDialog&)> onExec;
    QMessageBox::StandardButton answer;  // to Yes/No/Cancel questions
    QMessageBox::StandardButton okCancel = QMessageBox::Ok;
    int asked = 0;   // Yes/No/Cancel questions asked
    QString file;    // the answer of the file dialogs
    QString folder;  // of the folder browser

    void Show(QWidget*, QMessageBox::Icon, const QString& caption, const QString& text) override {
        shown << caption + "|" + text;
    }
    QMessageBox::StandardButton AskYesNoCancel(QWidget*, const QString& caption, const QString& text) override {
        ++asked;
        shown << caption + "|" + text;
        return answer;
    }
    QMessageBox::StandardButton AskOkCancel(QWidget*, QMessageBox::Icon, const QString& caption,
                                            const QString& text) override {
        shown << caption + "|" + text;
        return okCancel;
    }
    int Exec(QDialog& dialog) override {
        dialogs << dialog.objectName();
        return onExec ? onExec(dialog) : QDialog::Rejected;
    }
    QString ChooseFolder(QWidget*, const QString& title) override {
        shown << "folder|" + title;
        return folder;
    }
    QString ChooseOpenFile(QWidget*, const QString&, const QString&) override { return file; }
    QString ChooseSaveFile(QWidget*, const QString&, const QString&) override { return file; }
};

template <class T>
T* Find(QObject* root, int id) {
    return root->findChild<T*>(traceview::ObjectName(id));
}

inline int AcceptAll(QDialog& d) {
    d.accept();
    return QDialog::Accepted;
}

// The end of a suite run against sleesim: the viewer closed (its questions
// answered as the stand-in says), sleesim stopped, the real prompts back.
inline void CloseViewerAndSleesim(std::unique_ptr<traceview::CTraceViewerApp>& app,
                                  std::unique_ptr<kxtest::Child>& sim) {
    if (app) {
        app->MainFrame()->close();
        app->ExitInstance();
        app.reset();
    }
    if (sim) {
        sim->Signal(SIGTERM);
        sim->Wait(kWaitMs / 1000.0);
    }
    traceview::SetPrompts(nullptr);
}

template <class Suite>
int Run(int argc, char** argv) {
    Suite suite;
    return QTest::qExec(&suite, argc, argv);
}

// main() of a test program: `program SUITE [QtTest options]` runs that suite
// offscreen.
inline int Main(int argc, char** argv, const char* program,
                const std::vector<std::pair<QString, int (*)(int, char**)>>& suites) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("KXSLEE_RPC_TIMEOUT_MS", "2000");
    QApplication qt(argc, argv);
    const QString which = argc > 1 ? QString(argv[1]) : QString();
    std::vector<char*> args{argv[0]};
    for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
    QStringList names;
    for (const auto& [name, run] : suites) {
        if (name == which) return run(static_cast<int>(args.size()), args.data());
        names << name;
    }
    std::fprintf(stderr, "usage: %s %s [QtTest options]\n", program, qPrintable(names.join('|')));
    return 1;
}

}  // namespace viewertest
