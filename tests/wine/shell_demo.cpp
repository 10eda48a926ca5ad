// A program on the shell whose main dialog only shows the policy it was given: it stands in
// for the suite's dialogs in the Wine tests and in `scripts/run shell-demo`.
#include "shell/common_app.h"
#include "shell/common_dlg.h"

#include <cstdio>

namespace {

// The Wine test reads this control by the same number, so the two must change together.
constexpr unsigned policy_text_id = 1000;

// Writes the unset minimum as the word the policy file uses, so the min line reads as it does
// there.
void format_min(char *out, std::size_t size, int value) {
    if (value == disabled_length)
        std::snprintf(out, size, "disabled");
    else
        std::snprintf(out, size, "%d", value);
}

class CShellDemoDlg : public CommonDlg {
public:
    // 102 is the dialog resource and 128 the icon; the resource test looks both up in the built
    // program.
    explicit CShellDemoDlg(PolicyParams *params) : CommonDlg(102, 128, params) {}

protected:
    void DoDataExchange(ui::DataExchange *dx) override {
        ui::DDX_Control(dx, ui::id_ok, m_actionButton);
        ui::DDX_Control(dx, ui::id_cancel, m_closeButton);
    }
    bool OnInitDialog() override {
        CommonDlg::OnInitDialog();
        const QualityParams &q = m_params->quality;
        // 16 bytes hold "disabled" and also the longest int, "-2147483648", with its terminator.
        char mins[5][16];
        for (int i = 0; i < 5; ++i) format_min(mins[i], sizeof mins[i], q.min[i]);
        char text[1024];
        // The Wine test searches for these lines with their \r\n, so the format is part of its
        // contract. Null strings are replaced by "" because %s must not get a null pointer, and
        // longer output is cut at 1023 characters.
        std::snprintf(text, sizeof text,
                      "min=%s,%s,%s,%s,%s\r\nmax=%d\r\npassphrase=%d\r\nmatch=%d\r\n"
                      "similar=%s\r\nrandom=%d\r\nwordlist=%s\r\ndenylist=%s\r\nfilter=%s",
                      mins[0], mins[1], mins[2], mins[3], mins[4], q.max, q.passphrase_words,
                      q.match_length, q.similar_deny != 0 ? "deny" : "permit", q.random_bits,
                      q.wordlist != nullptr ? q.wordlist : "", q.denylist != nullptr ? q.denylist : "",
                      q.filter != nullptr ? q.filter : "");
        SetDlgItemText(policy_text_id, text);
        return true;
    }
};

class CShellDemoApp : public CommonApp {
public:
    CShellDemoApp() {
        m_helpTopic = "index.htm";
        m_windowsTheming = true;
    }
    CommonDlg *CreateMainDialog(PolicyParams *params) override { return new CShellDemoDlg(params); }
};

// Being global, the application object is constructed before the program's entry function runs.
CShellDemoApp theApp;

}  // namespace
