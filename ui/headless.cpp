#include "ui/headless.h"

#include "ui/backend.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace ui::headless {

namespace {

struct State {
    Record record;
    std::function<void(DialogDriver &)> dialog_hook;
    std::function<int(const MessageBoxRecord &)> box_hook;
    std::map<int, int> metrics;
    Rect client{0, 0, 300, 200};
    std::optional<std::set<std::uint16_t>> icon_ids;
};

State &state() {
    static State s;
    return s;
}

int default_button(unsigned type) {
    switch (type & 0xF) {
    case mb_yes_no: return id_yes;
    default: return id_ok;
    }
}

// Copies at most size - 1 bytes and terminates, as the Win32 text calls do.
unsigned copy_out(const std::string &from, char *buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    std::size_t n = std::min(from.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, from.data(), n);
    buffer[n] = '\0';
    return static_cast<unsigned>(n);
}

class Peer final : public DialogPeer {
public:
    Peer(Dialog &dialog, Dialog *owner) : m_dialog(dialog), m_owner(owner) {}

    std::intptr_t RunModal() override {
        state().record.dialogs_opened.push_back(m_dialog.GetTemplateId());
        m_dialog.HandleInit();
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
    void End(std::intptr_t result) override {
        if (!m_running) return;
        m_running = false;
        m_result = result;
    }
    bool running() const { return m_running; }

    ControlState &control(unsigned id) { return m_controls[id]; }

    void SetText(unsigned id, const char *text) override { m_controls[id].text = text; }
    unsigned GetText(unsigned id, char *buffer, int size) override {
        return copy_out(m_controls[id].text, buffer, size);
    }
    void Enable(unsigned id, bool enable) override { m_controls[id].enabled = enable; }
    bool IsEnabled(unsigned id) override { return m_controls[id].enabled; }
    void BindControl(unsigned id, Control &) override { m_controls[id].bound = true; }
    void ApplyButtonTheme(unsigned id, bool windows_theme) override {
        m_controls[id].themed_button = true;
        m_controls[id].windows_theme = windows_theme;
    }

    void SetIcon(Icon icon, bool big) override {
        auto &icons = state().record.icons[m_dialog.GetTemplateId()];
        (big ? icons.second : icons.first) = icon;
    }
    bool IsIconic() override { return m_iconic; }
    void set_iconic(bool iconic) { m_iconic = iconic; }
    Rect ClientRect() override { return state().client; }
    std::intptr_t Send(unsigned message, std::uintptr_t wparam, std::intptr_t) override {
        if (message == wm_iconerasebkgnd && m_paint != nullptr) m_paint->erase_hdc = wparam;
        return 0;
    }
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
        int at = std::clamp(column, 0, static_cast<int>(l.columns.size()));
        l.columns.insert(l.columns.begin() + at, heading);
        l.column_widths.insert(l.column_widths.begin() + at, width);
        return at;
    }
    int ListInsertItem(unsigned id, int item, const char *text) override {
        ListState &l = m_controls[id].list;
        if (item < 0) return -1;
        int at = std::min(item, static_cast<int>(l.items.size()));
        l.items.insert(l.items.begin() + at, text);
        std::set<int> moved;
        for (int s : l.selected) moved.insert(s >= at ? s + 1 : s);
        l.selected = moved;
        return at;
    }
    bool ListDeleteAll(unsigned id) override {
        ListState &l = m_controls[id].list;
        l.items.clear();
        l.selected.clear();
        return true;
    }
    int ListCount(unsigned id) override {
        return static_cast<int>(m_controls[id].list.items.size());
    }
    int ListSelectedCount(unsigned id) override {
        return static_cast<int>(m_controls[id].list.selected.size());
    }
    int ListNext(unsigned id, int start, unsigned flags) override {
        const ListState &l = m_controls[id].list;
        for (int i = std::max(start + 1, 0); i < static_cast<int>(l.items.size()); ++i) {
            if ((flags & lvni_selected) == 0 || l.selected.count(i) != 0) return i;
        }
        return -1;
    }
    int ListItemText(unsigned id, int item, int sub_item, char *buffer, int size) override {
        const ListState &l = m_controls[id].list;
        if (item < 0 || item >= static_cast<int>(l.items.size()) || sub_item != 0) return 0;
        return static_cast<int>(copy_out(l.items[item], buffer, size));
    }

    Dialog *owner() const { return m_owner; }

private:
    Dialog &m_dialog;
    Dialog *m_owner;
    bool m_running = true;
    bool m_iconic = false;
    std::intptr_t m_result = id_cancel;
    std::map<unsigned, ControlState> m_controls;
    PaintRecord *m_paint = nullptr;
};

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
        state().record.message_boxes.push_back(box);
        if (state().box_hook) {
            auto hook = state().box_hook;
            return hook(box);
        }
        return default_button(type);
    }
    Icon LoadIcon(std::uint16_t id) override {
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
    peer(m_dialog).control(id).text = text;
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
void DialogDriver::close() {
    if (running()) m_dialog.HandleCommand(id_cancel, bn_clicked);
}
void DialogDriver::select_item(unsigned id, int item) {
    ListState &l = peer(m_dialog).control(id).list;
    l.selected.clear();
    if (item >= 0 && item < static_cast<int>(l.items.size())) l.selected.insert(item);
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
Backend &default_backend() { return headless::the_backend; }
}  // namespace ui
#endif
