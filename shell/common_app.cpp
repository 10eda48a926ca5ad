#include "shell/common_app.h"

#include "engine/load.h"
#include "platform/system.h"
#include "shell/common_dlg.h"
#include "engine/policy_bounds.h"
#include "shell/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

UI_BEGIN_MESSAGE_MAP(CommonApp, ui::App)
UI_ON_COMMAND(ui::id_help, &CommonApp::OnHelp)
UI_END_MESSAGE_MAP()

namespace {

// The record lives for the whole run; its texts are released on every way out.
struct LoadedPolicy {
    PolicyParams params;
    LoadedPolicy() { reset_params(&params); }
    ~LoadedPolicy() { free_params(&params); }
    LoadedPolicy(const LoadedPolicy &) = delete;
    LoadedPolicy &operator=(const LoadedPolicy &) = delete;
};

}  // namespace

bool shell::system_policy_path(char (&path)[policy_path_capacity]) {
    char directory[system_directory_capacity];
    const unsigned int length =
        platform::system().get_system_directory(directory, system_directory_capacity);
    if (length == 0 || length >= system_directory_capacity) return false;
    directory[length] = '\0';  // the call terminates it; this keeps a short answer bounded too
    return policy_path_in(directory, path, policy_path_capacity);
}

bool CommonApp::InitInstance() {
    ui::init_common_controls(8, shell::common_control_classes);
    ui::App::InitInstance();
    ui::use_windows_visual_manager();
    if (m_windowsTheming) ui::Button::EnableWindowsTheming(true);

    char path[policy_path_capacity];
    if (!shell::system_policy_path(path)) {
        ui::message_box(nullptr, shell::system_directory_error, shell::error_caption,
                        ui::mb_icon_error | ui::mb_ok);
        return false;
    }

    LoadedPolicy policy;
    char *reason = nullptr;
    if (load_params(&policy.params, &reason, path) < 0) {
        ui::message_box(nullptr, reason != nullptr ? reason : "", shell::error_caption,
                        ui::mb_icon_error | ui::mb_ok);
        std::free(reason);
        return false;
    }
    std::free(reason);  // a text next to success is not shown
    normalize_params(&policy.params);

    if (CommonDlg *dialog = CreateMainDialog(&policy.params)) {
        m_pMainWnd = dialog;
        dialog->DoModal();
        m_pMainWnd = nullptr;
        delete dialog;
    }
    return false;
}

void CommonApp::OnHelp() {
    char parameters[400];
    constexpr std::size_t prefix = 4;  // "its:"
    bounded_copy(parameters, "its:", 392);
    unsigned long length =
        platform::system().get_module_file_name(parameters + prefix, shell::module_path_size);
    if (length == 0 || length >= shell::module_path_size) return;
    parameters[prefix + length] = '\0';
    char *slash = std::strrchr(parameters + prefix, '\\');
    if (slash == nullptr) return;
    // The program path is at most 259 characters, so the 128 bytes behind it always fit.
    std::snprintf(slash + 1, 128, "%s::/%s", shell::help_file_name,
                  m_helpTopic != nullptr ? m_helpTopic : "");
    platform::system().shell_execute(nullptr, "hh.exe", parameters, nullptr, platform::sw_show);
}
