// A program on the shell, run on the headless backend with the system services faked.
#pragma once

#include "platform/fake.h"
#include "shell/common_app.h"
#include "shell/common_dlg.h"
#include "tests/common/scratch_folder.h"
#include "ui/headless.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

class TestMainDlg : public CommonDlg {
public:
    TestMainDlg(PolicyParams *params, bool *destroyed)
        : CommonDlg(102, 128, params), m_destroyed(destroyed) {}
    ~TestMainDlg() override { *m_destroyed = true; }

protected:
    void DoDataExchange(ui::DataExchange *dx) override {
        ui::DDX_Control(dx, 1, m_actionButton);
        ui::DDX_Control(dx, 2, m_closeButton);
    }

private:
    bool *m_destroyed;
};

class TestShellApp : public CommonApp {
public:
    TestShellApp() { m_helpTopic = "renew_credential.htm"; }
    CommonDlg *CreateMainDialog(PolicyParams *params) override {
        ++created;
        seen_params = params;
        if (no_dialog) return nullptr;
        return new TestMainDlg(params, &dialog_destroyed);
    }
    int created = 0;
    bool no_dialog = false;
    bool dialog_destroyed = false;
    PolicyParams *seen_params = nullptr;
};

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::headless::install();
        system.system_directory = dir.string();
    }
    void TearDown() override {
        ui::Button::EnableWindowsTheming(false);
        // The policy file of a directory without a separator of its own lies beside it.
        std::remove(policy_path().c_str());
    }

    // The path the shell builds: the directory, one backslash, the file name.
    std::string policy_path() const { return dir.string() + "\\tolvanic.conf"; }
    void write_policy(const std::string &content) const {
        std::FILE *f = std::fopen(policy_path().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }

    ScratchFolder scratch{"shell"};
    const std::filesystem::path &dir = scratch.folder();
    platform::ScopedFakeSystem system;
    TestShellApp app;
};
