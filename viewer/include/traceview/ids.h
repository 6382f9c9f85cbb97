/*
 * Fixes the numbers by which commands, controls, dialogs and timers are told apart, and the texts
 * shown with them; the one function turns a number into a widget's name. The numbers form ranges:
 * dialogs and other resources lie at 100 to 200, the viewer's own commands at 32771 and up, file,
 * edit and application commands at 57600 and up. A control's number is unique within its dialog,
 * not across the header, so a lookup has to know where it is looking. Texts with %1 or %2 are
 * patterns to be filled by QString::arg before they are shown.
 */
#pragma once
// The viewer's command, control, dialog and string numbers, and the texts
// users read. Every control carries its number as its objectName (see
// ObjectName), so that a test or an accessibility tool finds it by number.
#include <QString>

namespace traceview {

// Plain decimal digits, so ObjectName(1044) is "1044". Search for it below the dialog or bar in
// question and not across the whole application: 1031 is IDC_GAM_ADD in one dialog and
// IDC_FIELD_BOXES[2] in another, and a search from the top could return either.
inline QString ObjectName(int id) { return QString::number(id); }

// ---- Resources -----------------------------------------------------------
constexpr int IDR_MAINFRAME = 128;        // main menu, accelerators, toolbar, title
constexpr int IDR_VIEWLOG = 129;          // live and saved log windows
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDD_CONTROL_BAR = 103;      // a log window's control bar
constexpr int IDD_TRACELENS_TOOL = 132;   // shown at start when the SLEE is on-line
constexpr int IDD_SELECT_FIELDS = 136;
constexpr int IDD_INFORMATION = 140;
constexpr int IDD_MESSAGE_BAR = 145;
// 130 is also IDD_TRACE_SETTINGS in dialog_ids.h. The two are different kinds of resource and may
// share it, but they cannot both be cases of one switch.
constexpr int IDR_LINE_STATUS = 130;      // the line status window
constexpr int IDR_THREADS = 131;          // the threads window
constexpr int IDD_GAM_NAMES = 137;
constexpr int IDD_ADD_GAM_NAME = 138;
constexpr int IDD_NAMES_MISSING = 143;
constexpr int IDD_THREADS_BAR = 144;
constexpr int IDD_FIND_TEXT = 146;
constexpr int IDD_FIND_ALL = 147;
constexpr int IDD_STATUS_FILTER_BAR = 148;
constexpr int IDD_FILTER_WIZARD = 200;
constexpr int AFX_IDW_CONTROLBAR_FIRST = 59392;  // id of a log window's control bar

// ---- Commands ------------------------------------------------------------
constexpr int ID_FILE_NEW = 57600;
constexpr int ID_FILE_OPEN = 57601;
constexpr int ID_FILE_SAVE = 57603;
constexpr int ID_FILE_PRINT_SETUP = 57606;
constexpr int ID_FILE_PRINT = 57607;
constexpr int ID_FILE_PRINT_DIRECT = 57608;
constexpr int ID_FILE_PRINT_PREVIEW = 57609;
constexpr int ID_EDIT_COPY = 57634;
constexpr int ID_APP_ABOUT = 57664;
constexpr int ID_APP_EXIT = 57665;
constexpr int ID_SETTINGS = 32771;
constexpr int ID_CONVERT_TIME = 32773;
constexpr int ID_FILTER_FIELDS = 32774;
constexpr int ID_GAM_NAMES = 32775;
constexpr int ID_CONTENTS = 32777;
constexpr int ID_TRACING_ONOFF = 32778;
constexpr int ID_LINE_STATUS = 32779;
constexpr int ID_ALL_THREADS = 32782;
constexpr int ID_MESSAGE_BAR = 32783;
constexpr int ID_FIND_TEXT = 32784;
constexpr int ID_CLEAR_ALL = 32785;
constexpr int ID_SAVE_ALL = 32786;
constexpr int ID_CLOSE_ALL = 32787;

// ---- Viewer-private messages ----------------------------------------------
constexpr int WM_USER = 0x0400;
// Both private messages are offsets from WM_USER, which is 1024 in decimal, so 1024 + 100 gives
// 1124. Sender and handler have to agree on the parameters listed here, as a window message
// carries them as bare integers.
constexpr int WM_LINE_TRACING_CHANGED = WM_USER + 100;  // 1124: wParam line, lParam 0 off / 1 on
constexpr int WM_OPEN_LINE_LOG = WM_USER + 101;         // 1125: wParam line

// Registered by name with the trace core's notifications.
inline constexpr const char* kTriggerMessageName = "Traceview_Trigger_Message";
// For the two registered messages just the name is fixed; there is no constant number to compare
// with, unlike the WM_ messages above.
inline constexpr const char* kStatusMessageName = "Kxsle_Trace_Status_Update";

// ---- Controls --------------------------------------------------------------
constexpr int IDC_ABOUT_VERSION = 1028;
constexpr int IDC_MESSAGES = 1044;
constexpr int IDC_HIDE_MESSAGES = 1045;
constexpr int IDC_TRACING_ON = 1017;
constexpr int IDC_CLEAR_BUFFER = 1038;
constexpr int IDC_FILTER = 1048;
constexpr int IDC_FILTER_EDIT = 1049;
constexpr int IDC_FILTER_TEXT = 1050;
// Dialog 136: one box per column, in the column table's order.
constexpr int IDC_FIELD_BOXES[9] = {1030, 1036, 1031, 1033, 1038, 1034, 1035, 1037, 1032};
// Dialog 200.
constexpr int IDC_MANUAL_TEXT = 2000;
constexpr int IDC_ADD_CRITERIA = 2001;
constexpr int IDC_MANUAL_SETUP = 2002;
constexpr int IDC_SETUP_GROUP = 2003;
constexpr int IDC_WIZARD_SETUP = 2004;
// Dialogs 137 and 138.
constexpr int IDC_GAM_LIST = 1033;
constexpr int IDC_GAM_ADD = 1031;
constexpr int IDC_GAM_REMOVE = 1032;
constexpr int IDC_GAM_SAVE = 1034;
constexpr int IDC_GAM_ID = 1035;
constexpr int IDC_GAM_NAME = 1036;
// Dialog 143.
constexpr int IDC_DONT_SHOW_AGAIN = 1042;
// Bar 144.
constexpr int IDC_REFRESH = 1043;
// Dialogs 146 and 147.
constexpr int IDC_FIND_WHAT = 1046;
constexpr int IDC_FROM_START = 1047;
constexpr int IDC_FIND_PROGRESS = 1060;
constexpr int IDC_FIND_PROCESSED = 1061;
// Bar 148: a check box and its edit field per filtered column.
constexpr int IDC_APPID_EDIT = 1053;
// Each check box is one above its edit field: 1053 and 1054, 1055 and 1056, 1057 and 1058.
constexpr int IDC_APPID_FILTER = 1054;
constexpr int IDC_CALLING_EDIT = 1055;
constexpr int IDC_CALLING_FILTER = 1056;
constexpr int IDC_CALLED_EDIT = 1057;
constexpr int IDC_CALLED_FILTER = 1058;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Timer of a live log window.
constexpr int kPollTimerId = 10;
// One poll a second. Between two polls the line's buffer can wrap, and what is overwritten before
// a refresh takes it is counted in CViewlogDoc::LostRecords: a buffer of 1000 records fed 1500 in
// a second would lose about 500. A longer interval makes that likelier, a shorter one costs more
// work per window.
constexpr int kPollIntervalMs = 1000;

// ---- Strings ---------------------------------------------------------------
constexpr int IDS_LINE_LOG_TITLE = 61449;
constexpr int IDS_SYSTEM_LOG_TITLE = 61453;
constexpr int IDS_CLOSE_PROMPT = 61454;
// The string numbers are not in rising order, so look at the whole group before picking a free
// one.
constexpr int IDS_GAM_LINE = 61451;
constexpr int IDS_GAM_SAVE_FAILED = 61452;
inline constexpr const char* kStatusTitle = "Status of all known lines:";
inline constexpr const char* kThreadsTitle = "All SLEE Threads:";
// Two texts in one string: a long prompt before the line break and a short one after it. A widget
// that shows one of them has to split at the break. kTracingPrompt is built the same way.
inline constexpr const char* kRefreshPrompt = "Press to refresh the display\nRefresh the display";
inline constexpr const char* kFindTextCaption = "Find text in current buffer:";
inline constexpr const char* kFindAllCaption = "Find text on all lines:";
inline constexpr const char* kFindTextMenu = "&Find text...";
inline constexpr const char* kFindAllMenu = "&Find on all lines...";
inline constexpr const char* kFindTextPrompt = "Searches for text in the current window (tracing must be OFF!)";
// %1 takes the text searched for, which is the user's own input and may itself contain a percent
// sign and a digit. Fill it in with a single arg call, as a further one would also replace marks
// inside the inserted text.
inline constexpr const char* kNotFound = "String '%1' not found!";
inline constexpr const char* kProcessed = "%1 lines of %2 processed";
inline constexpr const char* kGamNamesCaption = "Mapping of GAM names";
inline constexpr const char* kAddGamNameCaption = "Add new GAM name";
inline constexpr const char* kNamesMissingCaption = "Information:";
inline constexpr const char* kNamesMissingText =
    "The GAM names data file (gamnames.dat) was not found. The GAM IDs will be displayed instead of the GAM names.";
inline constexpr const char* kGamSaveFailed = "Failed to save the new dictionary of GAM names!";
inline constexpr const char* kGamNamesPrompt = "Allows entering of GAM names corresponding to GAM IDs";
// The names file refused at start: where, and why.
inline constexpr const char* kGamNamesRefused = "The GAM names data file %1 could not be read (%2). The built-in GAM names are used.";
// The outside channel monitor, started by name with one argument: the DS30
// channel of line 1.
inline constexpr const char* kChannelMonitor = "chanmon";
inline constexpr const char* kAppTitle = "Tracelens Utility";
inline constexpr const char* kLineLogTitle = "Log buffer for line %1";
inline constexpr const char* kSystemLogTitle = "System log buffer";
// InitInstance shows this when the status it asks for is not zero, and then goes on to open the
// main window, so filtering and saved logs stay within reach.
inline constexpr const char* kOfflineText =
    "Tracelens tool is currently launched on non-Voxhaven system or SLEE service is currently OFF-line.Tracing and "
    "triggering won't be available.\nFiltering and saved line buffers loading can be used without any restrictions "
    "while tracing is off.";
inline constexpr const char* kToolCaption = "Tracelens Tool";
inline constexpr const char* kToolText =
    "This is the SLEE monitoring tool. It allows you to view and monitor the execution of the SLEE threads. WARNING: "
    "DO NOT open and view execution of all SLEE threads (windows) at the same time. On a busy system, this will "
    "degrade system performance";
inline constexpr const char* kAboutCaption = "About Tracelens";
inline constexpr const char* kAboutText = "Tracelens Utility version 2.0";
// Starts with a blank because it is made to follow another text directly, as are kSleeOnline and
// kSleeOffline below.
inline constexpr const char* kAboutSuffix = " -ANSI";
inline constexpr const char* kInfoCaption = "Trace viewer information:";
inline constexpr const char* kInfoText1 =
    "This is an important note for using this application: -if using the polling update mode, the order of the "
    "records might be incorrect (the first few records should in fact appear at the end of the list, being the most "
    "recent).";
inline constexpr const char* kInfoText2 =
    "This is due to a speed versus accuracy trade-off. Therefore, it is highly recomended that you use the default "
    "update mode (real-time).";
inline constexpr const char* kSleeOnline = " - SLEE is on-line.";
inline constexpr const char* kSleeOffline = " - SLEE is OFF line ******";
inline constexpr const char* kCloseCaption = "Closing the SLEE Log viewer";
// The question is put so that Yes leaves things as they are: a handler that reads Yes as consent
// to stop tracing would do the reverse of what the user asked.
inline constexpr const char* kCloseText =
    "You are about to shut down the Log viewer.\n\nYou may leave the tracing ON so that when you restart this viewer "
    "you'll see the system evolution, or you may turn it OFF to conserve the system memory.\n\nDo you want to leave "
    "tracing ON?";
inline constexpr const char* kSaveAllTitle =
    "Select the directory where all files will be saved:\n(i.e. LogLine1.txt, LogLine2.txt, etc)";
inline constexpr const char* kSaveUnknownError = "An unknown exception ocurred while saving the file\n %1";
inline constexpr const char* kFilteringOnlineCaption = "Warning";
inline constexpr const char* kFilteringOnlineText =
    "Filtering is available only as off-line feature. Global trace flag should be turned off to make filtering "
    "available";
inline constexpr const char* kValidationCaption = "Validation error";
inline constexpr const char* kSelectFieldsCaption = "Select fields to display in this view";
inline constexpr const char* kFilterWizardCaption = "Filter Wizard";
inline constexpr const char* kTracingPrompt = "Toggle tracing ON/OFF\nTracing ON/OFF";

// Texts of dialog 136's boxes, in the column table's order.
inline constexpr const char* kFieldBoxTexts[9] = {
    "Event &timestamp",  "Time elapsed since last record", "Originating &GAM identifier",
    "&Heap size",        "&Heap de&lta (from last record)", "&Application ID",
    "&Dialed DN",        "&Calling line ID",                "&Event text"};

}  // namespace traceview
