#include "ui/headless.h"

#include "ui/backend.h"
#include "ui/tooltip.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

namespace ui::headless {

namespace {

struct State {
    Record record;
    std::function<void(DialogDriver &)> dialog_hook;
    std::function<int(const MessageBoxRecord &)> box_hook;
    std::function<std::optional<std::string>(const OpenFileRequest &)> open_file_hook;
    std::function<void(unsigned, const void *, std::size_t)> text_read_hook;
    std::map<int, int> metrics;
    Rect client{0, 0, 300, 200};
    std::optional<std::set<std::uint16_t>> icon_ids;
};

// Built on first use. install() assigns over this one object instead of replacing it, so a
// reference taken from record() stays valid and then shows the fresh record.
State &state() {
    static State s;
    return s;
}

int default_button(unsigned type) {
    // As in Win32, the low four bits pick the set of buttons and higher bits carry flags such as
    // the icon, so a type of 0x24 is looked up as 4.
    switch (type & 0xF) {
    case mb_yes_no: return id_yes;
    default: return id_ok;
    }
}

// Copies at most size - 1 units and terminates, as the Win32 text calls do.
template <typename C>
unsigned copy_out(const std::basic_string<C> &from, C *buffer, int size) {
    // Besides guarding a missing buffer, this keeps size - 1 from going negative and turning into
    // a huge size_t below. With "hello" and size 4, n is 3: the buffer gets "hel" and a
    // terminator, and 3 is returned.
    if (buffer == nullptr || size <= 0) return 0;
    std::size_t n = std::min(from.size(), static_cast<std::size_t>(size - 1));
    std::copy(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    buffer[n] = C();
    return static_cast<unsigned>(n);
}

// The backend's own code page, Latin-1: each byte is the code unit of the same value.
WideString widened(const std::string &text) {
    WideString wide;
    // Going through unsigned char matters where plain char is signed: byte 0xE9 must become
    // 0x00E9, not a sign-extended value.
    for (unsigned char c : text) wide.push_back(static_cast<WideChar>(c));
    return wide;
}
// Loses information for units above 0xFF: 0xE9 becomes the byte 0xE9, but 0x20AC becomes '?'. That
// is why a control keeps the wide text beside the narrowed one.
std::string narrowed(const WideString &wide) {
    std::string text;
    for (WideChar c : wide) text.push_back(static_cast<unsigned>(c) <= 0xFF ? static_cast<char>(c) : '?');
    return text;
}

// What other threads post to one dialog, until the test pumps it.
class QueueSink final : public MessageSink {
public:
    struct Message {
        unsigned message;
        std::uintptr_t wparam;
        std::intptr_t lparam;
    };
    bool Post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override {
        std::lock_guard<std::mutex> hold(m_lock);
        // Senders share ownership of the sink and may outlive the dialog. Once it is closed they
        // get false and nothing is queued.
        if (m_closed) return false;
        m_queue.push_back({message, wparam, lparam});
        m_arrived.notify_all();
        return true;
    }
    void Close() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_closed = true;
        m_queue.clear();
    }
    // Hands out a copy and drops the lock before the caller dispatches it, so a handler may post
    // to the same dialog without deadlocking on this non-recursive mutex.
    std::optional<Message> Next() {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_queue.empty()) return std::nullopt;
        Message m = m_queue.front();
        m_queue.pop_front();
        return m;
    }
    // Waits until something was posted or the deadline passed.
    void Wait(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> hold(m_lock);
        // The predicate is tested under the lock before sleeping, so a message posted between the
        // last pump and this call ends the wait at once.
        m_arrived.wait_until(hold, deadline, [&] { return !m_queue.empty(); });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<Message> m_queue;
    bool m_closed = false;
};

// A grid's view on this backend: the size it reports, nothing drawn.
class GridStandIn final : public PropertyGridView {
public:
    // Grid and view point at each other and either may go first: the destructor detaches from a
    // living grid, while GridGone clears the pointer so that the destructor leaves a dead grid
    // alone.
    explicit GridStandIn(PropertyGridCtrl &grid) : m_grid(&grid) { grid.SetView(this); }
    ~GridStandIn() override {
        if (m_grid != nullptr) m_grid->SetView(nullptr);
    }
    Rect ClientRect() override { return grid_client_rect; }
    void Redraw() override {}
    void EditStateChanged() override {}
    void GridGone() override { m_grid = nullptr; }

private:
    PropertyGridCtrl *m_grid;
};

class Peer final : public DialogPeer {
public:
    Peer(Dialog &dialog, Dialog *owner)
        : m_dialog(dialog), m_owner(owner), m_sink(std::make_shared<QueueSink>()) {}
    ~Peer() override { m_sink->Close(); }

    // Runs the whole life of the dialog synchronously; there is no message loop, and queued
    // messages move only when the hook pumps. The id is recorded before HandleInit, so a dialog
    // opened during initialisation is listed after its parent, while its result is listed before
    // the parent's.
    std::intptr_t RunModal() override {
        state().record.dialogs_opened.push_back(m_dialog.GetTemplateId());
        m_dialog.HandleInit();
        // HandleInit may already have ended the dialog through End; the hook is then skipped and
        // that result stands.
        if (m_running && state().dialog_hook) {
            // A copy: the hook may replace itself while it runs.
            auto hook = state().dialog_hook;
            DialogDriver driver(m_dialog);
            hook(driver);
        }
        if (m_running) End(id_cancel);
        state().record.dialog_results.push_back(m_result);
        return m_result;
    }
    // The first call wins: a later End, including the Cancel fallback in RunModal, cannot change
    // the result.
    void End(std::intptr_t result) override {
        if (!m_running) return;
        m_running = false;
        m_result = result;
    }
    bool running() const { return m_running; }
    std::shared_ptr<MessageSink> Sink() override { return m_sink; }
    QueueSink &queue() { return *m_sink; }

    // Looking up an unknown id creates a default control, enabled and with empty text, so ids need
    // no registration. Being in a std::map, the returned reference stays valid while other
    // controls are added.
    ControlState &control(unsigned id) { return m_controls[id]; }

    void SetText(unsigned id, const char *text) override {
        m_controls[id].text = text;
        m_controls[id].wide.reset();
    }
    unsigned GetText(unsigned id, char *buffer, int size) override {
        const unsigned length = copy_out(m_controls[id].text, buffer, size);
        if (state().text_read_hook) state().text_read_hook(id, buffer, std::size_t(size));
        return length;
    }
    unsigned GetWideText(unsigned id, WideChar *buffer, int size) override {
        const ControlState &c = m_controls[id];
        const unsigned length = copy_out(c.wide ? *c.wide : widened(c.text), buffer, size);
        if (state().text_read_hook)
            state().text_read_hook(id, buffer, std::size_t(size) * sizeof(WideChar));
        return length;
    }
    void Enable(unsigned id, bool enable) override { m_controls[id].enabled = enable; }
    bool IsEnabled(unsigned id) override { return m_controls[id].enabled; }
    void SetFocus(unsigned id) override { m_focus = id; }
    unsigned FocusedId() override { return m_focus; }
    void BindControl(unsigned id, Control &) override { m_controls[id].bound = true; }
    void ApplyButtonTheme(unsigned id, bool windows_theme) override {
        m_controls[id].themed_button = true;
        m_controls[id].windows_theme = windows_theme;
    }
    void AttachPropertyGrid(unsigned id, PropertyGridCtrl &grid) override {
        m_grids[id] = std::make_unique<GridStandIn>(grid);
    }
    void EnableToolTips(bool enable) override { m_tooltips = enable; }
    void AddSystemMenuCommand(unsigned id, const char *text) override {
        state().record.system_menus[m_dialog.GetTemplateId()].emplace_back(id, text);
    }
    bool tooltips() const { return m_tooltips; }

    void SetIcon(Icon icon, bool big) override {
        // Keyed by template id, so two dialogs of one template share an entry and the later icon
        // replaces the earlier one.
        auto &icons = state().record.icons[m_dialog.GetTemplateId()];
        (big ? icons.second : icons.first) = icon;
    }
    bool IsIconic() override { return m_iconic; }
    void set_iconic(bool iconic) { m_iconic = iconic; }
    Rect ClientRect() override { return state().client; }
    std::intptr_t Send(unsigned message, std::uintptr_t wparam, std::intptr_t) override {
        // The handle is kept only while paint() is collecting; at other times the message has no
        // effect.
        if (message == wm_iconerasebkgnd && m_paint != nullptr) m_paint->erase_hdc = wparam;
        return 0;
    }
    // A made-up, nonzero handle that nothing here dereferences. It shows up as erase_hdc if the
    // dialog passes it on with the icon-erase message.
    std::uintptr_t BeginPaint() override { return 0x1D0C; }
    void EndPaint(std::uintptr_t) override {}
    void DrawIcon(std::uintptr_t, int x, int y, Icon icon) override {
        if (m_paint == nullptr) return;
        m_paint->icon_x = x;
        m_paint->icon_y = y;
        m_paint->icon = icon;
    }
    void DefaultPaint() override {
        if (m_paint != nullptr) m_paint->default_paint = true;
    }
    // Points m_paint at a local record while HandlePaint runs, so Send, DrawIcon and DefaultPaint
    // fill it in from inside the dialog's handler. The pointer is cleared before the record goes
    // out of scope. default_paint is set either by an explicit DefaultPaint or by HandlePaint
    // returning false.
    void paint() {
        PaintRecord record{m_dialog.GetTemplateId(), 0, false, 0, 0, nullptr};
        m_paint = &record;
        if (!m_dialog.HandlePaint()) record.default_paint = true;
        m_paint = nullptr;
        state().record.paints.push_back(record);
    }

    int ListInsertColumn(unsigned id, int column, const char *heading, int, int width,
                         int) override {
        ListState &l = m_controls[id].list;
        // An index past the end appends: column 5 in a list of two goes in at 2. Headings and
        // widths are inserted at the same place to keep the two vectors parallel.
        int at = std::clamp(column, 0, static_cast<int>(l.columns.size()));
        l.columns.insert(l.columns.begin() + at, heading);
        l.column_widths.insert(l.column_widths.begin() + at, width);
        return at;
    }
    int ListInsertItem(unsigned id, int item, const char *text) override {
        ListState &l = m_controls[id].list;
        if (item < 0 || l.owner_data) return -1;
        int at = std::min(item, static_cast<int>(l.items.size()));
        l.items.insert(l.items.begin() + at, text);
        // Selection is held by index, so it must follow the items that shift. With item 2
        // selected, inserting at 1 or 2 moves the selection to 3, and inserting at 3 leaves it at
        // 2.
        std::set<int> moved;
        for (int s : l.selected) moved.insert(s >= at ? s + 1 : s);
        l.selected = moved;
        return at;
    }
    bool ListDeleteAll(unsigned id) override {
        ListState &l = m_controls[id].list;
        l.items.clear();
        l.count = 0;
        l.selected.clear();
        return true;
    }
    // The one source of a list's length, used by the range checks: a virtual list has a count but
    // no stored items.
    static int count_of(const ListState &l) {
        return l.owner_data ? l.count : static_cast<int>(l.items.size());
    }
    int ListCount(unsigned id) override { return count_of(m_controls[id].list); }
    void ListSetCount(unsigned id, int count, unsigned) override {
        ListState &l = m_controls[id].list;
        l.owner_data = true;
        l.count = count;
        // Drops selected indexes that no longer exist: shrinking to 3 items removes 3 and above
        // and keeps 0 to 2.
        l.selected.erase(l.selected.lower_bound(count), l.selected.end());
    }
    // Tracks the selected bit alone; a mask without it succeeds and changes nothing. Item -1 means
    // all items, which can be deselected together but not selected, so selecting -1 returns false.
    bool ListSetState(unsigned id, int item, unsigned state, unsigned mask) override {
        ListState &l = m_controls[id].list;
        if ((mask & lvis_selected) == 0) return true;
        if (item < -1 || item >= count_of(l)) return false;
        // Our lists take a single selection.
        if ((state & lvis_selected) != 0) {
            if (item < 0) return false;
            l.selected = {item};
        } else if (item < 0) {
            l.selected.clear();
        } else {
            l.selected.erase(item);
        }
        return true;
    }
    bool ListEnsureVisible(unsigned id, int item, bool) override {
        ListState &l = m_controls[id].list;
        if (item < 0 || item >= count_of(l)) return false;
        l.top = item;
        return true;
    }
    int ListSelectedCount(unsigned id) override {
        return static_cast<int>(m_controls[id].list.selected.size());
    }
    int ListNext(unsigned id, int start, unsigned flags) override {
        const ListState &l = m_controls[id].list;
        // The search begins after start, so -1 begins at item 0 and passing back each result walks
        // the list. Without lvni_selected, the next index is returned whether it is selected or
        // not.
        for (int i = std::max(start + 1, 0); i < count_of(l); ++i) {
            if ((flags & lvni_selected) == 0 || l.selected.count(i) != 0) return i;
        }
        return -1;
    }
    int ListItemText(unsigned id, int item, int sub_item, char *buffer, int size) override {
        const ListState &l = m_controls[id].list;
        if (item < 0 || item >= count_of(l) || sub_item != 0 || size <= 0) return 0;
        if (!l.owner_data) return static_cast<int>(copy_out(l.items[item], buffer, size));
        // A virtual list asks its dialog, as the real one does for each item it draws.
        buffer[0] = '\0';
        ListTextRequest request{item, sub_item, buffer, size};
        NotifyInfo info{id, lvn_getdispinfo, item, &request};
        long result = 0;
        m_dialog.HandleNotify(&info, &result);
        buffer[size - 1] = '\0';
        return static_cast<int>(std::strlen(buffer));
    }

    Dialog *owner() const { return m_owner; }

private:
    Dialog &m_dialog;
    Dialog *m_owner;
    bool m_running = true;
    bool m_iconic = false;
    std::intptr_t m_result = id_cancel;
    std::map<unsigned, ControlState> m_controls;
    std::map<unsigned, std::unique_ptr<GridStandIn>> m_grids;
    PaintRecord *m_paint = nullptr;
    unsigned m_focus = 0;
    bool m_tooltips = false;
    std::shared_ptr<QueueSink> m_sink;
};

// The cast is unchecked: the dialog must have a peer at this moment, and this backend must have
// created it.
Peer &peer(const Dialog &dialog) { return *static_cast<Peer *>(dialog.GetPeer()); }

class HeadlessBackend final : public Backend {
public:
    std::unique_ptr<DialogPeer> CreatePeer(Dialog &dialog, Dialog *owner) override {
        return std::make_unique<Peer>(dialog, owner);
    }
    int MessageBox(Dialog *owner, const char *text, const char *caption,
                   unsigned type) override {
        MessageBoxRecord box{owner, owner != nullptr ? owner->GetTemplateId() : 0u, text,
                             caption, type};
        // Recorded before the hook runs, so the hook can already see it in record(). The hook gets
        // the local box, which stays valid even if a nested box makes the vector reallocate.
        state().record.message_boxes.push_back(box);
        if (state().box_hook) {
            auto hook = state().box_hook;
            return hook(box);
        }
        return default_button(type);
    }
    bool ChooseFile(Dialog *, const OpenFileRequest &request, std::string &path) override {
        state().record.open_file_requests.push_back(request);
        if (!state().open_file_hook) return false;  // no answer: cancelled
        auto hook = state().open_file_hook;
        std::optional<std::string> answer = hook(request);
        // Both ways of cancelling leave the caller's path untouched.
        if (!answer) return false;
        path = *answer;
        return true;
    }
    Icon LoadIcon(std::uint16_t id) override {
        // Requests for ids that do not exist are recorded too.
        state().record.icons_loaded.push_back(id);
        if (state().icon_ids && state().icon_ids->count(id) == 0) return nullptr;
        return icon_handle(id);
    }
    void InitCommonControls(unsigned size, unsigned classes) override {
        state().record.common_controls_size = size;
        state().record.common_controls_classes = classes;
    }
    void UseWindowsVisualManager() override { state().record.windows_visual_manager = true; }
    int SystemMetric(int index) override {
        // A value set by the test comes first; without one, the icon width and height are 32 and
        // other metrics are 0.
        auto it = state().metrics.find(index);
        if (it != state().metrics.end()) return it->second;
        return index == sm_cxicon || index == sm_cyicon ? 32 : 0;
    }
};

HeadlessBackend the_backend;

}  // namespace

void install() {
    state() = State{};
    set_backend(&the_backend);
}
Record &record() { return state().record; }
void on_dialog(std::function<void(DialogDriver &)> hook) { state().dialog_hook = std::move(hook); }
void on_message_box(std::function<int(const MessageBoxRecord &)> hook) {
    state().box_hook = std::move(hook);
}
void on_text_read(std::function<void(unsigned, const void *, std::size_t)> hook) {
    state().text_read_hook = std::move(hook);
}
void on_open_file(std::function<std::optional<std::string>(const OpenFileRequest &)> hook) {
    state().open_file_hook = std::move(hook);
}
bool tooltips_enabled(const Dialog &dialog) {
    return dialog.GetPeer() != nullptr && peer(dialog).tooltips();
}
std::string request_tooltip(Dialog &dialog, unsigned id, bool by_window) {
    ToolTipRequest request;
    request.id = id;
    request.names_window = by_window;
    request.window_id = id;
    long result = 0;
    dialog.HandleNotify(&request, &result);
    request.text[sizeof request.text - 1] = '\0';
    return request.text;
}
void set_system_metric(int index, int value) { state().metrics[index] = value; }
void set_client_rect(Rect rect) { state().client = rect; }
void set_icon_resources(std::set<std::uint16_t> ids) { state().icon_ids = std::move(ids); }
Icon icon_handle(std::uint16_t id) {
    // Distinct, recognisable and never dereferenced.
    return reinterpret_cast<Icon>(static_cast<std::uintptr_t>(0x1C0000u + id));
}

// ---- the driver -------------------------------------------------------------------------

bool DialogDriver::running() const {
    return m_dialog.GetPeer() != nullptr && peer(m_dialog).running();
}
std::string DialogDriver::text(unsigned id) const { return peer(m_dialog).control(id).text; }
void DialogDriver::set_text(unsigned id, const std::string &text) {
    ControlState &c = peer(m_dialog).control(id);
    c.text = text;
    c.wide.reset();
    if (running()) m_dialog.HandleCommand(id, en_change);
}
void DialogDriver::set_wide_text(unsigned id, const WideString &text) {
    ControlState &c = peer(m_dialog).control(id);
    c.wide = text;
    c.text = narrowed(text);
    if (running()) m_dialog.HandleCommand(id, en_change);
}
WideString DialogDriver::wide_text(unsigned id) const {
    const ControlState &c = peer(m_dialog).control(id);
    return c.wide ? *c.wide : widened(c.text);
}
void DialogDriver::set_focus(unsigned id) { peer(m_dialog).SetFocus(id); }
unsigned DialogDriver::focused() const { return peer(m_dialog).FocusedId(); }
void DialogDriver::press_enter() {
    if (running()) m_dialog.HandleCommand(id_ok, bn_clicked);
}
std::vector<std::string> DialogDriver::list_items(unsigned id) {
    std::vector<std::string> texts;
    Peer &p = peer(m_dialog);
    const int count = p.ListCount(id);
    char text[1024];
    for (int i = 0; i < count; ++i) {
        p.ListItemText(id, i, 0, text, sizeof text);
        texts.emplace_back(text);
    }
    return texts;
}
void DialogDriver::type_in_list(unsigned id, const std::string &text) {
    if (!running()) return;
    ListState &l = peer(m_dialog).control(id).list;
    const int start = l.selected.empty() ? 0 : *l.selected.begin() + 1;
    ListFindRequest request{start, text.c_str(), true, true};
    NotifyInfo info{id, lvn_odfinditem, start, &request};
    long result = -1;
    if (m_dialog.HandleNotify(&info, &result) && result >= 0) select_item(id, static_cast<int>(result));
}
void DialogDriver::pump() {
    while (running()) {
        std::optional<QueueSink::Message> m = peer(m_dialog).queue().Next();
        if (!m) return;
        std::intptr_t result = 0;
        m_dialog.HandleMessage(m->message, m->wparam, m->lparam, &result);
    }
}
bool DialogDriver::pump_until(const std::function<bool()> &done, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pump();
        if (done()) return true;
        if (!running() || std::chrono::steady_clock::now() >= deadline) return false;
        peer(m_dialog).queue().Wait(deadline);
    }
}
bool DialogDriver::enabled(unsigned id) const { return peer(m_dialog).control(id).enabled; }
const ControlState &DialogDriver::control(unsigned id) const {
    return peer(m_dialog).control(id);
}
void DialogDriver::click(unsigned id) {
    if (!running() || !enabled(id)) return;
    m_dialog.HandleCommand(id, bn_clicked);
}
void DialogDriver::press_f1() {
    if (running()) m_dialog.HandleCommand(id_help, 0);
}
void DialogDriver::choose_system_command(unsigned id) {
    for (const auto &item : state().record.system_menus[m_dialog.GetTemplateId()])
        if (item.first == id && running()) m_dialog.HandleCommand(id, 0);
}

void DialogDriver::close() {
    if (running()) m_dialog.HandleCommand(id_cancel, bn_clicked);
}
void DialogDriver::select_item(unsigned id, int item) {
    ListState &l = peer(m_dialog).control(id).list;
    l.selected.clear();
    if (item >= 0 && item < Peer::count_of(l)) l.selected.insert(item);
}
void DialogDriver::click_item(unsigned id, int item) {
    if (!running() || !enabled(id)) return;
    select_item(id, item);
    NotifyInfo info{id, nm_click, item};
    long result = -1;
    m_dialog.HandleNotify(&info, &result);
}
void DialogDriver::activate_item(unsigned id, int item) {
    if (!running() || !enabled(id)) return;
    select_item(id, item);
    NotifyInfo info{id, lvn_itemactivate, item};
    long result = -1;
    m_dialog.HandleNotify(&info, &result);
}
void DialogDriver::set_iconic(bool iconic) { peer(m_dialog).set_iconic(iconic); }
void DialogDriver::paint() { peer(m_dialog).paint(); }
Icon DialogDriver::query_drag_icon() { return m_dialog.HandleQueryDragIcon(); }

}  // namespace ui::headless

#ifndef _WIN32
namespace ui {
// Outside Windows the headless backend is the default even without install(). It is defined here
// because the_backend is visible in this source file alone.
Backend &default_backend() { return headless::the_backend; }
}  // namespace ui
#endif
