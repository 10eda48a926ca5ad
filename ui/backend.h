// What a backend of ui/ provides: the platform calls and one peer per running dialog.
#pragma once

#include "ui/ui.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ui {

class PropertyGridCtrl;
struct OpenFileRequest;

// Where posted messages go: one per running dialog, reachable from any thread. The peer closes
// it when its dialog ends; a post after that does nothing and gives false.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual bool Post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) = 0;
};

// The live side of a dialog: a window, or its in-memory stand-in. Controls are named by id.
class DialogPeer {
public:
    virtual ~DialogPeer() = default;

    // Creates the dialog, lets it initialise (Dialog::HandleInit), runs it until End.
    virtual std::intptr_t RunModal() = 0;
    virtual void End(std::intptr_t result) = 0;
    virtual std::shared_ptr<MessageSink> Sink() = 0;

    virtual void SetText(unsigned id, const char *text) = 0;
    virtual unsigned GetText(unsigned id, char *buffer, int size) = 0;
    virtual unsigned GetWideText(unsigned id, WideChar *buffer, int size) = 0;
    virtual void Enable(unsigned id, bool enable) = 0;
    virtual bool IsEnabled(unsigned id) = 0;
    virtual void SetFocus(unsigned id) = 0;
    virtual unsigned FocusedId() = 0;
    // A control object was bound to control id (its class tells what it is).
    virtual void BindControl(unsigned id, Control &control) = 0;
    virtual void ApplyButtonTheme(unsigned id, bool windows_theme) = 0;
    // The grid control `id` shows and edits this model from now on (the peer attaches a view).
    virtual void AttachPropertyGrid(unsigned id, PropertyGridCtrl &grid) = 0;
    virtual void EnableToolTips(bool enable) = 0;

    virtual void SetIcon(Icon icon, bool big) = 0;
    virtual void AddSystemMenuCommand(unsigned id, const char *text) = 0;
    virtual bool IsIconic() = 0;
    virtual Rect ClientRect() = 0;
    virtual std::intptr_t Send(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) = 0;
    virtual std::uintptr_t BeginPaint() = 0;
    virtual void EndPaint(std::uintptr_t hdc) = 0;
    virtual void DrawIcon(std::uintptr_t hdc, int x, int y, Icon icon) = 0;
    virtual void DefaultPaint() = 0;

    virtual int ListInsertColumn(unsigned id, int column, const char *heading, int format,
                                 int width, int sub_item) = 0;
    virtual int ListInsertItem(unsigned id, int item, const char *text) = 0;
    virtual bool ListDeleteAll(unsigned id) = 0;
    virtual int ListCount(unsigned id) = 0;
    virtual void ListSetCount(unsigned id, int count, unsigned flags) = 0;
    virtual int ListSelectedCount(unsigned id) = 0;
    virtual int ListNext(unsigned id, int start, unsigned flags) = 0;
    virtual bool ListSetState(unsigned id, int item, unsigned state, unsigned mask) = 0;
    virtual bool ListEnsureVisible(unsigned id, int item, bool partial_ok) = 0;
    virtual int ListItemText(unsigned id, int item, int sub_item, char *buffer, int size) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual std::unique_ptr<DialogPeer> CreatePeer(Dialog &dialog, Dialog *owner) = 0;
    virtual int MessageBox(Dialog *owner, const char *text, const char *caption,
                           unsigned type) = 0;
    // The system's open-file dialog, owned by `owner`; true with the chosen path.
    virtual bool ChooseFile(Dialog *owner, const OpenFileRequest &request, std::string &path) = 0;
    virtual Icon LoadIcon(std::uint16_t id) = 0;
    virtual void InitCommonControls(unsigned size, unsigned classes) = 0;
    virtual void UseWindowsVisualManager() = 0;
    virtual int SystemMetric(int index) = 0;
};

// The backend in use: the one set last, else the build's default (win32 on Windows,
// headless elsewhere).
Backend &backend();
void set_backend(Backend *backend);
Backend &default_backend();  // defined by the build's default backend

}  // namespace ui
