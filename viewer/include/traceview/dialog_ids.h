/*
 * Holds constants and no code that runs: whoever builds a dialog takes a control's number from one
 * group and its text from the group beside it. The two arrays for the trace levels are matched by
 * index, which makes the order of their entries part of their meaning. Everything lives in the
 * same namespace as ids.h, so a name may be defined in one of the two headers but not in both.
 */
#pragma once
// Numbers and texts of the trace settings dialogs, the trigger wizard,
// saved logs, saving and printing (the rest are in ids.h).
namespace traceview {

// ---- Dialogs ---------------------------------------------------------------
constexpr int IDD_TRACE_SETTINGS = 130;
constexpr int IDD_SELECT_LINE = 133;
constexpr int IDD_TRACE_LEVEL = 135;

// ---- Dialog 130 --------------------------------------------------------------
constexpr int IDC_LINE_LIST = 1000;
constexpr int IDC_START_TRACE = 1001;
constexpr int IDC_STOP_TRACE = 1002;
constexpr int IDC_VIEW_LOG = 1003;
constexpr int IDC_TRIGGER_LIST = 1004;
constexpr int IDC_ADD_TRIGGER = 1005;
constexpr int IDC_REMOVE_TRIGGER = 1007;
constexpr int IDC_TRACE_LEVEL = 1027;
constexpr int IDC_BUFFER_SIZE = 1059;
// Dialog 135: the level boxes by bit, then heap tracking.
constexpr int IDC_LEVEL_BOXES[8] = {1026, 1019, 1020, 1021, 1022, 1023, 1024, 1025};
// Not an entry of IDC_LEVEL_BOXES, so a loop over the eight boxes passes it by and heap tracking
// has to be read and set on its own.
constexpr int IDC_TRACK_HEAP = 1039;

// Where dialog 130 puts its size control (client pixels).
constexpr int kSizeLeft = 20, kSizeTop = 270, kSizeRight = 100, kSizeBottom = 290, kSizeListBottom = 500;
// Gaps in a line's row.
constexpr int kSettingsRowGap = 15;
constexpr int kSelectLineRowGap = 12;

inline constexpr const char* kSettingsCaption = "Trace settings";
inline constexpr const char* kSelectLineCaption = "Select line to trace";
inline constexpr const char* kTraceLevelCaption = "Trace level for line ";
inline constexpr const char* kMultipleLinesCaption = "Multiple lines selected";
inline constexpr const char* kLineHeadings[3] = {"Line no:", "Tracing:", "Current size (records):"};
inline constexpr const char* kTriggersHeading = "Triggers:";
// The unit of the entry is a thousand: 5 typed here means 5000 messages. The two limits below are
// in the same unit.
inline constexpr const char* kSizeLabel = "Circular buffer size (x1000 messages)";
inline constexpr const char* kConfirmationCaption = "Confirmation";
inline constexpr const char* kSizeWarning =
    "Setting up circular buffer size more than 10,000 can cause \"out of memory\" error.\nAre you sure you want to "
    "increase circular buffer size?";
inline constexpr const char* kSizeTooSmall = "The circular buffer size must be at least 1 (x1000 messages).";
// 4294967 is the largest entry whose product with 1000 still fits an unsigned 32-bit count:
// 4,294,967,000 against a top of 4,294,967,295. One more gives 4,294,968,000, which would wrap
// round to 704.
inline constexpr const char* kSizeTooLarge =
    "The circular buffer size is too large: at most 4294967 (x1000 messages) can be set.";
// Entry i names the box IDC_LEVEL_BOXES[i], so both arrays follow the bit order: entry 0 belongs
// to box 1026, entry 1 to box 1019. Reordering just one of them would label boxes with the wrong
// level. The letters marked by & (A, E, x, B, s, C, r, O) differ from each other and from the T of
// the heap text, so none of the keys is shared.
inline constexpr const char* kLevelTexts[8] = {"&Application level",
                                               "&Executive level, high",
                                               "E&xecutive level, low (more details)",
                                               "&Base objects, high",
                                               "Ba&se object, low (more details)",
                                               "&Core run-time, high",
                                               "Core &run-time, low (more details)",
                                               "&Other (user-defined)"};
inline constexpr const char* kTrackHeapText = "&Track heaps' size [only works for DEBUG mode SLEE].";
inline constexpr const char* kTraceLevelText =
    "Mark the trace level for this line by checking all boxes for the desired levels.";
inline constexpr const char* kNoLevelsText =
    "You may not exclude all levels from tracing. \n To stop tracing for this line use the Stop trace button!";

// ---- Trigger wizard (dialog 200 extended) ------------------------------------
constexpr int IDC_SAVE_TRIGGER = 2005;
// The wizard's numbers carry on from 2004, the last one ids.h gives to dialog 200: the extended
// dialog holds both sets, and a shared number would make a control ambiguous.
constexpr int IDC_START_STOP_TRIGGER = 2006;
constexpr int IDC_BROWSE_PATH = 2007;
constexpr int IDC_PERCENT_SLIDER = 2008;
constexpr int IDC_PERCENT_NUMBER = 2009;
constexpr int kWizardGrowWidth = 150;
constexpr int kWizardGrowHeight = 120;
inline constexpr const char* kTriggerWizardCaption = "Trigger Wizard";
inline constexpr const char* kTriggerTypeGroup = "Trigger type";
inline constexpr const char* kGlobalTrigger = "Global trigger";
inline constexpr const char* kStartTrigger = "Start trigger";
inline constexpr const char* kStopTrigger = "Stop trigger";
inline constexpr const char* kSaveTrigger = "Save on trigger";
inline constexpr const char* kPathLabel = "Select a directory where the trace(s) will be saved:";
inline constexpr const char* kBrowseText = "...";
inline constexpr const char* kPercentExplanation =
    "When the trigger condition occurs, you may either stop the tracingat that time or you may continue tracing for "
    "some time (limited by buffer size).  What percentageof the saved buffer will have records that were traced "
    "after the trigger condition?";
inline constexpr const char* kPercentScale = "0%\t      Records after\t     100%";
inline constexpr const char* kBrowseTitle = "Select folder where the trace(s) will be saved";
inline constexpr const char* kNoFilterText = "Filter criteria is not specified";
inline constexpr const char* kNoPathText = "Path is not specified";

// ---- Saved logs ----------------------------------------------------------------
inline constexpr const char* kOpenFilter = "MS Excel XML file (*.xml)";
inline constexpr const char* kSavedLogTitle = "Log buffer for file ";
inline constexpr const char* kCorruptedCaption = "Error";
inline constexpr const char* kCorruptedText =
    "Specified file is corrupted or does not contain a Tracelens log buffer.";

// ---- Saving and printing ---------------------------------------------------------
constexpr int IDS_PRINT_HEADER = 1029;
// Qt's file dialog takes ;; as the border between filters, and the pattern in brackets as what it
// lists.
inline constexpr const char* kSaveFilter = "MS Excel XML file (*.xml);;Text file (*.txt)";
inline constexpr const char* kSaveFailed = "File could not be opened for writing.";
// %1 is the line and %2 the page. QString::arg fills the lowest number left first, so calls made
// one after the other must pass the line before the page.
inline constexpr const char* kPrintHeader = "Log buffer for line %1 -   page %2 ";
inline constexpr const char* kPrintFont = "Times New Roman";
constexpr int kPrintFontPoints = 8;

}  // namespace traceview
