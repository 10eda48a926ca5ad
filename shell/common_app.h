// The application base of the dialog programs: start-up (policy path, load, clamp, main
// dialog) and help.
#pragma once

#include "engine/params.h"
#include "ui/ui.h"

class CommonDlg;

class CommonApp : public ui::App {
public:
    CommonApp() = default;

    // Builds the policy path, loads and clamps the policy, runs the main dialog. Returns false
    // in every case, so that the program ends when it returns.
    bool InitInstance() override;

    // The program's main dialog on the heap, with `params` as its m_params; the caller owns
    // it. nullptr: nothing to run.
    virtual CommonDlg *CreateMainDialog(PolicyParams *params) = 0;

    // Opens the program's topic in the compiled help file beside the program (command 57670).
    void OnHelp();

    const char *m_helpTopic = nullptr;  // the topic page inside the help file
    bool m_windowsTheming = false;      // themed buttons draw with the Windows theme

    UI_DECLARE_MESSAGE_MAP()
};

// The texts and sizes of start-up and help.
namespace shell {
constexpr unsigned int system_directory_size = 372;  // characters offered for the directory
constexpr unsigned int policy_path_size = 388;       // the path buffer's capacity
constexpr unsigned long module_path_size = 260;      // characters offered for the program path
constexpr const char *policy_file_name = "tolvanic.conf";
constexpr const char *help_file_name = "tolvanic_win.chm";
constexpr const char *system_directory_error = "Can't get the System Directory";
constexpr const char *error_caption = "Error";
constexpr unsigned common_control_classes = 0xFF;  // every class of the first generation
}  // namespace shell
