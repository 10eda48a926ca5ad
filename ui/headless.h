// The headless backend: dialogs and controls as in-memory state, every message box and
// open-file dialog recorded, and hooks that run while a dialog or a box is open, so that tests
// can act as the user. The test's thread is the dialogs' thread: what other threads post to a
// dialog waits until the test pumps it (DialogDriver::pump).
#pragma once

#include "ui/property_grid.h"
#include "ui/ui.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ui::headless {

struct MessageBoxRecord {
    const Dialog *owner;    // nullptr: no owner window
    unsigned owner_template;  // the owner's template id, 0 for none
    std::string text;
    std::string caption;
    unsigned type;
};

struct ListState {
    std::vector<std::string> columns;
    std::vector<int> column_widths;
    std::vector<std::string> items;  // the texts of an ordinary list
    bool owner_data = false;         // a virtual list: `count` items, texts from the dialog
    int count = 0;
    std::set<int> selected;
    int top = 0;  // the item scrolled to last (EnsureVisible)
};

// A control's text. The 8-bit and the wide form are one text, in a code page of the headless
// backend's own: Latin-1 (code units above 0xFF read as '?' in 8-bit text).
struct ControlState {
    std::string text;
    std::optional<WideString> wide;  // set when the text was typed as wide text
    bool enabled = true;
    bool bound = false;
    bool themed_button = false;  // bound as a themed push button
    bool windows_theme = false;  // and drawn with the Windows theme
    ListState list;
};

// What a test can do with a dialog while it runs.
class DialogDriver {
public:
    explicit DialogDriver(Dialog &dialog) : m_dialog(dialog) {}
    Dialog &dialog() { return m_dialog; }
    unsigned template_id() const { return m_dialog.GetTemplateId(); }
    bool running() const;

    std::string text(unsigned id) const;
    // As the user types it: the text changes and the edit notifies its dialog (en_change).
    void set_text(unsigned id, const std::string &text);
    void set_wide_text(unsigned id, const WideString &text);
    WideString wide_text(unsigned id) const;
    bool enabled(unsigned id) const;
    const ControlState &control(unsigned id) const;

    // The keyboard focus: a click or Tab puts it on a control; 0 is none.
    void set_focus(unsigned id);
    unsigned focused() const;
    // Presses a button: nothing happens when it is disabled. 1 is OK, 2 is Cancel.
    void click(unsigned id);
    // Enter where it is not taken by the control with the focus: the default button, OK.
    void press_enter();
    void press_f1();  // raises the Help command in the dialog
    void close();     // the close box: Cancel
    // Chooses a command that the dialog added to its system menu.
    void choose_system_command(unsigned id);

    // The list control: selecting with the keyboard sends nothing; a click notifies;
    // activating (double click) notifies.
    void select_item(unsigned id, int item);
    void click_item(unsigned id, int item);
    void activate_item(unsigned id, int item);
    const ListState &list(unsigned id) const { return control(id).list; }
    // The texts the list shows, a virtual list's as its dialog answers them.
    std::vector<std::string> list_items(unsigned id);
    // Typing in a virtual list: it asks its dialog for the next item after the selection (round
    // from the top) that begins with the text, and selects it; nothing is notified, as with
    // any selection by the keyboard.
    void type_in_list(unsigned id, const std::string &text);

    // Runs what other threads posted to the dialog, in order, until nothing waits.
    void pump();
    // Pumps until `done` holds; false when it still does not after timeout_ms.
    bool pump_until(const std::function<bool()> &done, int timeout_ms = 20000);

    // The window: minimising, painting and dragging the minimised dialog.
    void set_iconic(bool iconic);
    void paint();
    Icon query_drag_icon();

private:
    Dialog &m_dialog;
};

struct PaintRecord {
    unsigned template_id;
    std::uintptr_t erase_hdc;  // hdc sent with the icon-erase-background message, 0 for none
    bool default_paint;        // the backend's own painting ran
    int icon_x, icon_y;
    Icon icon;                 // drawn icon, nullptr for none
};

// Everything the backend saw since install().
struct Record {
    std::vector<MessageBoxRecord> message_boxes;
    std::vector<OpenFileRequest> open_file_requests;
    std::vector<unsigned> dialogs_opened;  // template ids in the order they opened
    std::vector<std::intptr_t> dialog_results;  // in the order they ended
    std::vector<PaintRecord> paints;
    unsigned common_controls_size = 0;
    unsigned common_controls_classes = 0;
    bool windows_visual_manager = false;
    // Icons set per dialog template: [0] small, [1] large.
    std::map<unsigned, std::pair<Icon, Icon>> icons;
    // Commands added to the system menu per dialog template: id and text, in order.
    std::map<unsigned, std::vector<std::pair<unsigned, std::string>>> system_menus;
    std::vector<std::uint16_t> icons_loaded;
};

// Makes the headless backend the one in use and forgets all records and hooks.
void install();
Record &record();

// Runs while a dialog is open, after its initialisation. A dialog still running when the hook
// returns ends with Cancel. Without a hook every dialog ends with Cancel at once.
void on_dialog(std::function<void(DialogDriver &)> hook);
// Runs while a message box is open and gives the button pressed. Without a hook, OK (or the
// first button of the box).
void on_message_box(std::function<int(const MessageBoxRecord &)> hook);
// Runs each time a dialog reads a control's text, with the control and the buffer filled
// (tests of secrets see when a buffer first held one).
void on_text_read(std::function<void(unsigned id, const void *buffer, std::size_t bytes)> hook);
// Answers the open-file dialog: a path, or none for Cancel. Without a hook it is cancelled.
void on_open_file(std::function<std::optional<std::string>(const OpenFileRequest &)> hook);

// Whether tooltips are turned on for the running dialog.
bool tooltips_enabled(const Dialog &dialog);
// Asks the dialog for the tip of control `id`, as a tooltip would (by the control's window
// when by_window); the text it answered.
std::string request_tooltip(Dialog &dialog, unsigned id, bool by_window = false);

// The screen as the backend reports it.
void set_system_metric(int index, int value);
void set_client_rect(Rect rect);
// Icon resources that exist (at install: every id); load_icon of others gives nullptr.
void set_icon_resources(std::set<std::uint16_t> ids);
// The handle that load_icon gives for an id.
Icon icon_handle(std::uint16_t id);

// The client rectangle of every grid control (pixels): 386 x 270 dialog units at the usual
// 8-point font.
constexpr Rect grid_client_rect{0, 0, 579, 439};

}  // namespace ui::headless
