#pragma once
// Log windows and files: saving a window as a spreadsheet or a text file,
// reopening a saved spreadsheet as an offline window, printing a window,
// and the main window's commands for them and for the trace settings.
#include <QString>
#include <QStringList>
#include <cstdint>

class QPrinter;

namespace tracetext {
class CGamNameTable;
}

namespace traceview {

class CChildFrame;
class CTraceViewerApp;

// Connects Open, Save, Print, Print Preview, Print Setup and Settings of
// the main window and keeps their enabled state current.
void InstallLogFileCommands(CTraceViewerApp* app);

// Writes the window's line (a saved log: its loaded records) to `path`:
// spreadsheet XML when the extension is "xml" in any case, else the text
// file. The file is replaced only once the new one is complete. False with
// `error` when it could not be written.
bool SaveLogWindow(CChildFrame* frame, const QString& path, const tracetext::CGamNameTable& names, QString& error);
// Command 57603 on the active log window.
void OnFileSave(CTraceViewerApp* app);

// Opens a saved spreadsheet as an offline window. A file that is refused
// gives the corrupted-file message and an empty window.
CChildFrame* OpenSavedLog(CTraceViewerApp* app, const QString& path);
// Command 57601.
void OnFileOpen(CTraceViewerApp* app);
// Whether the window shows a saved log.
bool IsSavedLog(CChildFrame* frame);

// Prints the window's rows page by page, each page with its header; returns
// the headers drawn.
QStringList PrintLogWindow(CChildFrame* frame, QPrinter* printer);
// Print preview of the window (57609).
void PreviewLogWindow(CChildFrame* frame);

// Command 32771: dialog 130, then the resize and the trigger list.
void OnSettings(CTraceViewerApp* app);

}  // namespace traceview
