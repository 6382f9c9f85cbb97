/*
 * Saves, reopens and prints log windows, and ties these commands and the trace settings to the
 * main window. A window's document has a line source, and whether that source is a saved one
 * decides where its XML comes from. A reopened log becomes a child frame marked offline, built on
 * the records read from the file. The print commands share one printer object, so choices made in
 * a setup or print dialog stay for later jobs. A timer keeps the commands' enabled state in step
 * with the active window, and the handlers still check for a window themselves.
 */
#include "logfiles.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>
#include <cstdio>
#include <ctime>

#include "app.h"
#include "mainframe.h"
#include "prompts.h"
#include "savedlog.h"
#include "settingsdlg.h"
#include "traceview/dialog_ids.h"
#include "traceview/ids.h"
#include "tracereader/admin.h"
#include "tracerpccli.h"
#include "viewlog.h"

namespace traceview {
namespace {

// Null for a window whose source is of another kind, which is how live windows are told from saved
// ones. The result points at the document's own source, not at a copy.
tracereader::CSavedLineSource* SavedSource(CChildFrame* frame) {
    return dynamic_cast<tracereader::CSavedLineSource*>(&frame->Doc().Source());
}

// The trace core's export of a live line, in memory.
bool ExportLine(uint32_t line, std::string& out) {
    char* data = nullptr;
    std::size_t size = 0;
    FILE* stream = open_memstream(&data, &size);
    if (!stream) return false;
    Kxsle_SaveXMLBuffer(static_cast<int32_t>(line), stream);
    // Closing comes before `data` and `size` are used: open_memstream() brings them up to date on
    // a flush or close.
    const bool ok = std::fclose(stream) == 0;
    if (ok) out.assign(data, size);
    // The buffer was allocated by open_memstream() and must be freed here, also when closing
    // failed.
    std::free(data);
    return ok;
}

// Created at the first call rather than at program start, because QPrinter needs the application
// object.
QPrinter& AppPrinter() {
    static QPrinter printer(QPrinter::HighResolution);
    return printer;
}

// The return value is the answer; the mask is filled because the call wants it and is not looked
// at.
bool LineTraced(uint32_t line) {
    uint8_t mask = 0;
    return Kxsle_Get_Trace_Mode(line, &mask) != 0;
}

}  // namespace

bool IsSavedLog(CChildFrame* frame) { return frame && SavedSource(frame) != nullptr; }

bool SaveLogWindow(CChildFrame* frame, const QString& path, const tracetext::CGamNameTable& names, QString& error) {
    std::string bytes;
    // suffix() is the part after the last dot, so "a.b.XML" is saved as XML and "log.xml.txt" as
    // text.
    const bool xml = QFileInfo(path).suffix().compare("xml", Qt::CaseInsensitive) == 0;
    if (!xml) {
        bytes = LineTextFile(frame->Doc().Source(), names);
    } else if (tracereader::CSavedLineSource* saved = SavedSource(frame)) {
        // A saved log writes what it loaded, not the live line of its number.
        bytes = SavedLogXml(saved->GetLine(), saved->Records());
    } else if (!ExportLine(frame->Doc().GetLine(), bytes)) {
        error = kSaveFailed;
        return false;
    }
    // The whole content is in memory by now, so a failed export has returned without touching the
    // target.
    QSaveFile out(path);
    bool ok = out.open(QIODevice::WriteOnly);
    if (ok) ok = out.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
    if (ok) ok = out.commit();
    if (!ok) {
        out.cancelWriting();
        error = kSaveFailed;
    }
    return ok;
}

void OnFileSave(CTraceViewerApp* app) {
    CChildFrame* frame = app->MainFrame()->ActiveLogFrame();
    if (!frame) return;
    const QString path = Prompts().ChooseSaveFile(app->MainFrame(), kSaveFilter, "xml");
    // An empty path means that no file was chosen.
    if (path.isEmpty()) return;
    QString error;
    if (!SaveLogWindow(frame, path, app->GamNames(), error))
        Prompts().Show(app->MainFrame(), QMessageBox::Warning, kAppTitle, error);
}

// Returns null only when the file cannot be opened. A file that opens but is refused still gets
// its window, because the message about it is shown on top of that window.
CChildFrame* OpenSavedLog(CTraceViewerApp* app, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Prompts().Show(app->MainFrame(), QMessageBox::Critical, kAppTitle, file.errorString());
        return nullptr;
    }
    SavedLog log;
    const bool ok = ReadSavedLog(file, app->GamNames(), log);
    file.close();

    CViewContext context;
    // The window gets pointers to the application's names and profile, so both must outlive it.
    context.names = &app->GamNames();
    context.profile = &app->Profile();
    CMainFrame* main = app->MainFrame();
    context.sleeTraces = [main] { return main->SleeTraces(); };
    // The records are moved out here; below this line `log` is good for its other fields only.
    auto source = std::make_unique<tracereader::CSavedLineSource>(log.line, std::move(log.records));
    auto* frame = new CChildFrame(std::make_unique<CViewlogDoc>(std::move(source)), std::move(context));
    // Keeps the window out of what concerns live lines: the refresh after a buffer resize and the
    // trace mode check before printing.
    frame->offline = true;
    // The MDI area takes ownership of the frame.
    main->MdiArea()->addSubWindow(frame);
    frame->resize(700, 300);
    if (ok) {
        // The time setting of the file goes in before the refresh, so that the rows are built with
        // it.
        frame->View()->Model().SetConvertTime(log.convertTime);
        frame->View()->Refresh();
        frame->setWindowTitle(QString(kSavedLogTitle) + path);
        frame->View()->setProperty("savedLogPath", path);
        app->AddSavedLog(frame->View());
    } else {
        frame->setWindowTitle(QString(kSavedLogTitle) + path);
    }
    frame->show();
    if (!ok) Prompts().Show(frame, QMessageBox::Critical, kCorruptedCaption, kCorruptedText);
    // The saved line's live tracing stops, as for any window that stops
    // tracing; a file that named no line leaves every line alone.
    if (log.lineKnown) {
        frame->View()->SetTracing(false);
        main->OnLineTracingChanged(log.line, false);
    }
    // The records are fixed, so there is no tracing to switch and no live buffer to clear from
    // this window.
    frame->tracingBox->setChecked(false);
    frame->tracingBox->setEnabled(false);
    frame->clearButton->setEnabled(false);
    return frame;
}

void OnFileOpen(CTraceViewerApp* app) {
    const QString path = Prompts().ChooseOpenFile(app->MainFrame(), kOpenFilter, "xml");
    if (!path.isEmpty()) OpenSavedLog(app, path);
}

// ---- Printing -------------------------------------------------------------------

QStringList PrintLogWindow(CChildFrame* frame, QPrinter* printer) {
    QStringList headers;
    CLogTableModel& model = frame->View()->Model();
    QPainter p;
    // When the printer cannot be started, the empty list tells the caller that nothing was drawn.
    if (!p.begin(printer)) return headers;
    QFont font(kPrintFont);
    font.setPointSize(kPrintFontPoints);
    p.setFont(font);
    // Measured for the printer: a size in points takes far more pixels there than on the screen.
    const QFontMetrics fm(font, printer);
    const int lineHeight = fm.height() + fm.leading();
    const QRect page(0, 0, printer->width(), printer->height());
    // Every shown column at its width in characters.
    QList<int> widths;
    // TableColumn() turns the position of a shown column into its index in the full column table.
    // An average character of 10 pixels and 12 characters give a column of 120.
    for (int c = 0; c < model.columnCount(); ++c)
        widths << fm.averageCharWidth() * kKxsleRecordColumns[model.TableColumn(c)].characters;
    // Header, rule, column headings, then rows.
    const int top = 2 * lineHeight;
    // With a page height of 1000 and lines of 20, `top` is 40 and (1000 - 40 - 20) / 20 gives 47
    // rows. The extra line taken off is the one with the headings. At least one row is kept, so
    // the division below cannot be by zero.
    const int rowsPerPage = std::max(1, (page.height() - top - lineHeight) / lineHeight);
    const int rows = model.rowCount();
    // Rounds up: 100 rows at 47 a page are (100 + 46) / 47 = 3 pages. An empty log still prints
    // one page with header and headings.
    const int pages = std::max(1, (rows + rowsPerPage - 1) / rowsPerPage);
    // The print dialog's page range, when one was chosen.
    const int from = printer->fromPage() > 0 ? std::min(printer->fromPage(), pages) : 1;
    // Zero stands for no chosen range. Both ends are cut to the pages there are: 2 to 9 of 3 pages
    // prints pages 2 and 3.
    const int to = printer->toPage() > 0 ? std::min(printer->toPage(), pages) : pages;
    for (int n = from - 1; n < to; ++n) {
        // The painter starts on a page already, so a new one is asked for only from the second
        // printed page on.
        if (n > from - 1) printer->newPage();
        // The number is the page's place in the whole log, so a range starting at page 2 is headed
        // 2.
        const QString header = QString(kPrintHeader).arg(frame->Doc().GetLine()).arg(n + 1);
        headers << header;
        p.drawText(QPoint(0, fm.ascent()), header);
        p.drawLine(0, lineHeight, page.width(), lineHeight);
        int x = 0;
        for (int c = 0; c < model.columnCount(); ++c) {
            p.drawText(QRect(x, top, widths[c], lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                       model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
            x += widths[c];
        }
        // For the third page, n is 2 and the rows run from 94 up to, but not including, 100 in the
        // example above.
        const int first = n * rowsPerPage;
        for (int r = first; r < std::min(rows, first + rowsPerPage); ++r) {
            // The 1 steps over the line of headings.
            const int y = top + lineHeight * (r - first + 1);
            x = 0;
            for (int c = 0; c < model.columnCount(); ++c) {
                p.drawText(QRect(x, y, widths[c], lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                           model.CellText(r, model.TableColumn(c)));
                x += widths[c];
            }
        }
    }
    p.end();
    return headers;
}

void PreviewLogWindow(CChildFrame* frame) {
    QPrintPreviewDialog preview(&AppPrinter(), frame);
    preview.setObjectName(ObjectName(ID_FILE_PRINT_PREVIEW));
    // The preview asks for its pages again whenever its setup changes, so PrintLogWindow can run
    // several times for one preview and must leave the window as it was.
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, frame,
                     [frame](QPrinter* printer) { PrintLogWindow(frame, printer); });
    Prompts().Exec(preview);
}

// ---- Settings -------------------------------------------------------------------

void OnSettings(CTraceViewerApp* app) {
    CMainFrame* main = app->MainFrame();
    CTraceSettingsDlg::Hooks hooks;
    hooks.tracingChanged = [main](uint32_t line, bool on) { main->OnLineTracingChanged(line, on); };
    hooks.openLog = [main](uint32_t line) { main->OnOpenLineLog(line); };
    // Asks the SLEE directly; a failed call counts as not tracing.
    hooks.sleeTraces = [] {
        uint32_t status = 0;
        const int16_t answer = Kxsle_RPC_TracingEnabled(&status);
        return status == 0 && answer == 1;
    };
    CTraceSettingsDlg dialog(app->SizeEntryMode(), std::move(hooks), main);
    Prompts().Exec(dialog);
    if (dialog.m_sizeChanged) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const tracereader::ResizeOutcome outcome =
            tracereader::ResizeAllBuffers(static_cast<uint32_t>(uint64_t(dialog.m_bufferSize) * 1000));
        // Restored before the message below, which would otherwise appear under the wait cursor.
        QApplication::restoreOverrideCursor();
        // Live windows read again after the resize; offline ones keep the records they loaded.
        for (CChildFrame* f : main->LogFrames())
            if (!f->offline) f->View()->Refresh();
        if (!outcome.resized)
            Prompts().Show(main, QMessageBox::Warning, kAppTitle, "The circular buffers could not be resized.");
    }
    // Runs however the dialog was closed, since the result of Exec() is not looked at.
    Kxsle_SaveTriggers(g_triggerList);
}

// ---- The main window's commands ---------------------------------------------------

void InstallLogFileCommands(CTraceViewerApp* app) {
    CMainFrame* main = app->MainFrame();
    // CMainFrame adds these actions disabled and without a handler; here they get both. `main` is
    // the context object, so the connection ends with the window.
    auto connectAction = [main](int id, auto handler) {
        QAction* a = main->Action(id);
        QObject::connect(a, &QAction::triggered, main, handler);
        a->setEnabled(true);
        return a;
    };
    connectAction(ID_FILE_OPEN, [app] { OnFileOpen(app); });
    connectAction(ID_FILE_SAVE, [app] { OnFileSave(app); });
    connectAction(ID_SETTINGS, [app] { OnSettings(app); });
    connectAction(ID_FILE_PRINT_SETUP, [main] {
        QPageSetupDialog dialog(&AppPrinter(), main);
        Prompts().Exec(dialog);
    });
    connectAction(ID_FILE_PRINT, [main] {
        CChildFrame* frame = main->ActiveLogFrame();
        if (!frame) return;
        QPrintDialog dialog(&AppPrinter(), main);
        // A page range chosen in the dialog reaches PrintLogWindow through the shared printer.
        if (Prompts().Exec(dialog) == QDialog::Accepted) PrintLogWindow(frame, &AppPrinter());
    });
    // Print preview has no toolbar button: a menu entry after Print.
    auto* preview = new QAction("Print Pre&view", main);
    preview->setObjectName(ObjectName(ID_FILE_PRINT_PREVIEW));
    main->addAction(preview);
    // insertAction() places the entry before the one named, so naming Print Setup puts it behind
    // Print.
    for (QAction* menu : main->menuBar()->actions())
        if (menu->menu() && menu->menu()->actions().contains(main->Action(ID_FILE_PRINT)))
            menu->menu()->insertAction(main->Action(ID_FILE_PRINT_SETUP), preview);
    QObject::connect(preview, &QAction::triggered, main, [main] {
        if (CChildFrame* frame = main->ActiveLogFrame()) PreviewLogWindow(frame);
    });
    // Printing without the dialog, on the printer as set up.
    auto* direct = new QAction("Print &direct", main);
    direct->setObjectName(ObjectName(ID_FILE_PRINT_DIRECT));
    main->addAction(direct);
    QObject::connect(direct, &QAction::triggered, main, [main] {
        if (CChildFrame* frame = main->ActiveLogFrame()) PrintLogWindow(frame, &AppPrinter());
    });

    // Save and printing need a log window; printing a line that is traced
    // waits until its tracing is off.
    auto* update = new QTimer(main);
    update->setInterval(250);
    QObject::connect(update, &QTimer::timeout, main, [main, preview, direct] {
        CChildFrame* frame = main->ActiveLogFrame();
        // An offline window is printable without asking for the trace mode: its line number may
        // also be that of a live line being traced.
        const bool printable = frame && (frame->offline || !LineTraced(frame->Doc().GetLine()));
        main->Action(ID_FILE_SAVE)->setEnabled(frame != nullptr);
        main->Action(ID_FILE_PRINT)->setEnabled(printable);
        preview->setEnabled(printable);
        direct->setEnabled(frame != nullptr);
    });
    update->start();
}

}  // namespace traceview
