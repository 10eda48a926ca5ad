// The application base of the dialog programs: start-up (policy path, load, clamp, main
// dialog) and help.
#pragma once

#include "engine/params.h"
#include "engine/policy_path.h"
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
constexpr unsigned long module_path_size = 260;      // characters offered for the program path
constexpr const char *help_file_name = "tolvanic_win.chm";
constexpr const char *system_directory_error = "Can't get the System Directory";
constexpr const char *error_caption = "Error";
constexpr unsigned common_control_classes = 0xFF;  // every class of the first generation

// The policy file in the System directory, from the system's answer: false when it gave
// none or one of system_directory_capacity characters or more.
bool system_policy_path(char (&path)[policy_path_capacity]);
}  // namespace shell
