// The backend-independent part of ui/: message maps, the application object, dialogs and
// controls, each forwarding its platform work to the backend.
#include "ui/backend.h"

#include <cstring>

namespace ui {

namespace {

// Not owned: set_backend keeps the bare pointer, so the backend must live for as long as it is in
// use. Null selects the build's default.
Backend *chosen_backend = nullptr;
// The App constructed last; its destructor clears this.
App *the_app = nullptr;
// Read when a button is bound, so a change reaches a button only at its next binding.
bool windows_theming = false;

// Holds nothing but the end mark, so a walk along the maps finds no handler in CmdTarget itself
// and stops there.
const MessageMapEntry root_entries[] = {{Signal::end, 0, 0, 0, false, Handler()}};

// Both ends of the id range belong to it: 10 to 12 takes 10, 11 and 12.
bool matches(const MessageMapEntry &entry, Signal signal, unsigned code, unsigned id) {
    return entry.signal == signal && entry.code == code && id >= entry.first_id &&
           id <= entry.last_id;
}

}  // namespace

Backend &backend() { return chosen_backend != nullptr ? *chosen_backend : default_backend(); }
void set_backend(Backend *b) { chosen_backend = b; }

// ---- message maps -----------------------------------------------------------------------

const MessageMap CmdTarget::message_map_ = {nullptr, root_entries};

// Walks from the most derived class's map to its bases and stops at the first match, so an entry
// in a derived class hides a base's entry for the same signal, code and id. The return value says
// that a handler ran, not what it answered.
bool CmdTarget::OnCmdMsg(Signal signal, unsigned code, unsigned id, NotifyInfo *info,
                         long *result) {
    for (const MessageMap *map = GetMessageMap(); map != nullptr; map = map->base) {
        for (const MessageMapEntry *e = map->entries; e->signal != Signal::end; ++e) {
            if (!matches(*e, signal, code, id)) continue;
            // The signal and the range flag decide through which member of handler the call goes,
            // because the signatures differ.
            if (signal == Signal::command) {
                (this->*e->handler.command)();
            } else if (e->range) {
                // Gives the handler a place to write its result even when the caller passed none.
                long ignored = 0;
                (this->*e->handler.notify_range)(
                    id, info, result != nullptr ? result : &ignored);
            } else {
                long ignored = 0;
                (this->*e->handler.notify)(
                    info, result != nullptr ? result : &ignored);
            }
            return true;
        }
    }
    return false;
}

// Takes the first entry for the signal, derived classes first, whatever its code and ids. Painting
// and the drag icon use it, where there is no control to tell apart.
const MessageMapEntry *CmdTarget::FindEntry(Signal signal) const {
    for (const MessageMap *map = GetMessageMap(); map != nullptr; map = map->base) {
        for (const MessageMapEntry *e = map->entries; e->signal != Signal::end; ++e) {
            if (e->signal == signal) return e;
        }
    }
    return nullptr;
}

// Compares only the message number, which such an entry keeps in code; the id range plays no part.
const MessageMapEntry *CmdTarget::FindMessageEntry(unsigned message) const {
    for (const MessageMap *map = GetMessageMap(); map != nullptr; map = map->base) {
        for (const MessageMapEntry *e = map->entries; e->signal != Signal::end; ++e) {
            if (e->signal == Signal::message && e->code == message) return e;
        }
    }
    return nullptr;
}

// ---- the application --------------------------------------------------------------------

App::App() { the_app = this; }
App::~App() {
    // An App constructed later may have taken the place and must keep it.
    if (the_app == this) the_app = nullptr;
}
bool App::InitInstance() { return true; }
App *App::Current() { return the_app; }

// ---- controls ---------------------------------------------------------------------------

void DDX_Control(DataExchange *dx, unsigned id, Control &control) {
    // Each UpdateData comes through here, but binding is due once a run. DoModal raises the run
    // count, so a dialog shown a second time binds its controls again, to its new peer.
    DialogPeer *peer = dx->m_pDlgWnd->GetPeer();
    // Bound by the first exchange of each run of the dialog.
    if (control.m_dialog == dx->m_pDlgWnd && control.m_bound_run == dx->m_pDlgWnd->GetRunCount())
        return;
    // Set before the calls below, because OnBind may already need them, as Button::OnBind does.
    control.m_dialog = dx->m_pDlgWnd;
    control.m_id = id;
    control.m_bound_run = dx->m_pDlgWnd->GetRunCount();
    if (peer != nullptr) peer->BindControl(id, control);
    control.OnBind();
}

void Control::EnableWindow(bool enable) {
    if (m_dialog != nullptr) m_dialog->EnableDlgItem(m_id, enable);
}
bool Control::IsWindowEnabled() const {
    // A control not yet bound counts as disabled.
    return m_dialog != nullptr && m_dialog->IsDlgItemEnabled(m_id);
}

void Button::EnableWindowsTheming(bool enable) { windows_theming = enable; }
bool Button::IsWindowsThemingEnabled() { return windows_theming; }
void Button::OnBind() {
    // m_dialog needs no test here, as DDX_Control fills it in before it calls OnBind.
    if (DialogPeer *peer = m_dialog->GetPeer()) peer->ApplyButtonTheme(m_id, windows_theming);
}

namespace {
// Null while the control is unbound or its dialog is not running. The list calls below then do
// nothing and answer -1 for an index, 0 for a count or length, and false for success.
DialogPeer *peer_of(const Control &c) {
    return c.GetDialog() != nullptr ? c.GetDialog()->GetPeer() : nullptr;
}
}  // namespace

int ListControl::InsertColumn(int column, const char *heading, int format, int width,
                              int sub_item) {
    DialogPeer *p = peer_of(*this);
    return p != nullptr ? p->ListInsertColumn(m_id, column, heading, format, width, sub_item) : -1;
}
int ListControl::InsertItem(int item, const char *text) {
    DialogPeer *p = peer_of(*this);
    return p != nullptr ? p->ListInsertItem(m_id, item, text) : -1;
}
bool ListControl::DeleteAllItems() {
    DialogPeer *p = peer_of(*this);
    return p != nullptr && p->ListDeleteAll(m_id);
}
int ListControl::GetItemCount() const {
    DialogPeer *p = peer_of(*this);
    return p != nullptr ? p->ListCount(m_id) : 0;
}
void ListControl::SetItemCountEx(int count, unsigned flags) {
    // A negative count empties the list, so the backend never sees one.
    if (DialogPeer *p = peer_of(*this)) p->ListSetCount(m_id, count < 0 ? 0 : count, flags);
}
bool ListControl::SetItemState(int item, unsigned state, unsigned mask) {
    DialogPeer *p = peer_of(*this);
    return p != nullptr && p->ListSetState(m_id, item, state, mask);
}
bool ListControl::EnsureVisible(int item, bool partial_ok) {
    DialogPeer *p = peer_of(*this);
    return p != nullptr && p->ListEnsureVisible(m_id, item, partial_ok);
}
int ListControl::GetSelectedCount() const {
    DialogPeer *p = peer_of(*this);
    return p != nullptr ? p->ListSelectedCount(m_id) : 0;
}
int ListControl::GetNextItem(int start, unsigned flags) const {
    DialogPeer *p = peer_of(*this);
    // Without a peer the answer is -1, so a loop that runs until -1 ends at once.
    return p != nullptr ? p->ListNext(m_id, start, flags) : -1;
}
int ListControl::GetItemText(int item, int sub_item, char *buffer, int size) const {
    if (buffer == nullptr || size <= 0) return 0;
    // Terminated before anything can fail, so the caller may read the buffer whatever is returned.
    buffer[0] = '\0';
    DialogPeer *p = peer_of(*this);
    return p != nullptr ? p->ListItemText(m_id, item, sub_item, buffer, size) : 0;
}

// ---- dialogs ----------------------------------------------------------------------------

UI_BEGIN_MESSAGE_MAP(Dialog, CmdTarget)
UI_ON_COMMAND(id_ok, &Dialog::OnOK)
UI_ON_COMMAND(id_cancel, &Dialog::OnCancel)
UI_END_MESSAGE_MAP()

Dialog::Dialog(unsigned template_id, Dialog *parent)
    : m_template_id(template_id), m_parent(parent) {}
Dialog::~Dialog() = default;

std::intptr_t Dialog::DoModal() {
    if (m_peer != nullptr) return -1;  // already running
    // A dialog without a parent is owned by the dialog that runs at the moment, if any.
    Dialog *owner = m_parent;
    // The main dialog must not become its own owner, and one that is not running has no live side
    // to own another dialog.
    if (owner == nullptr && App::Current() != nullptr && App::Current()->m_pMainWnd != this) {
        owner = App::Current()->m_pMainWnd;
        if (owner != nullptr && !owner->IsRunning()) owner = nullptr;
    }
    // Raised before the peer exists, so that the first exchange of this run already sees a new
    // number and DDX_Control binds the controls afresh.
    ++m_runs;
    m_peer = backend().CreatePeer(*this, owner);
    if (m_peer == nullptr) return -1;
    // Blocks until the dialog ends. m_peer is already set by then, so handlers that run meanwhile
    // can reach the controls.
    std::intptr_t result = m_peer->RunModal();
    // From here on, calls that need the peer do nothing or give a neutral value, and DoModal may
    // be called again.
    m_peer.reset();
    return result;
}

void Dialog::EndDialog(int result) {
    // Only asks the peer to end; m_peer stays valid until RunModal has returned to DoModal.
    if (m_peer != nullptr) m_peer->End(result);
}

// False is the direction used at the start, true the one used on OK. The result is false when a
// step of the exchange marked it as failed.
bool Dialog::UpdateData(bool save) {
    DataExchange dx(this, save);
    DoDataExchange(&dx);
    return !dx.failed();
}

bool Dialog::OnInitDialog() {
    // This exchange also binds the controls that DoDataExchange names with DDX_Control, so an
    // override of OnInitDialog must call this one before it uses them.
    UpdateData(false);
    return true;
}
void Dialog::DoDataExchange(DataExchange *) {}
void Dialog::OnOK() {
    // A failed exchange leaves the dialog open.
    if (UpdateData(true)) EndDialog(id_ok);
}
// Ends without an exchange, so what was typed is not taken over.
void Dialog::OnCancel() { EndDialog(id_cancel); }
void Dialog::OnPaint() {
    if (m_peer != nullptr) m_peer->DefaultPaint();
}

bool Dialog::OnCmdMsg(Signal signal, unsigned code, unsigned id, NotifyInfo *info,
                      long *result) {
    // The dialog's own maps come first. Only commands go on to the application; a notification
    // that finds no handler here stays unhandled.
    if (CmdTarget::OnCmdMsg(signal, code, id, info, result)) return true;
    return signal == Signal::command && App::Current() != nullptr &&
           App::Current()->OnCmdMsg(signal, code, id, info, result);
}

void Dialog::HandleCommand(unsigned id, unsigned code) {
    OnCmdMsg(Signal::command, code, id, nullptr, nullptr);
}
bool Dialog::HandleNotify(NotifyInfo *info, long *result) {
    // info must not be null, since its code and id select the handler.
    return OnCmdMsg(Signal::notify, info->code, info->id, info, result);
}
bool Dialog::HandlePaint() {
    const MessageMapEntry *e = FindEntry(Signal::paint);
    // False tells the caller that no map has a paint entry and nothing was drawn.
    if (e == nullptr) return false;
    (this->*e->handler.command)();
    return true;
}
Icon Dialog::HandleQueryDragIcon() {
    const MessageMapEntry *e = FindEntry(Signal::query_drag_icon);
    if (e == nullptr) return nullptr;
    return (this->*e->handler.drag_icon)();
}
bool Dialog::HandleMessage(unsigned message, std::uintptr_t wparam, std::intptr_t lparam,
                           std::intptr_t *result) {
    const MessageMapEntry *e = FindMessageEntry(message);
    if (e == nullptr) return false;
    std::intptr_t answer = (this->*e->handler.message)(wparam, lparam);
    // Written only when a handler ran, so the caller must look at the return value before using
    // it.
    if (result != nullptr) *result = answer;
    return true;
}

void Dialog::SetDlgItemText(unsigned id, const char *text) {
    if (m_peer != nullptr) m_peer->SetText(id, text != nullptr ? text : "");
}
unsigned Dialog::GetDlgItemText(unsigned id, char *buffer, int size) const {
    if (buffer == nullptr || size <= 0) return 0;
    buffer[0] = '\0';
    return m_peer != nullptr ? m_peer->GetText(id, buffer, size) : 0;
}
unsigned Dialog::GetDlgItemText(unsigned id, WideChar *buffer, int size) const {
    if (buffer == nullptr || size <= 0) return 0;
    buffer[0] = 0;
    return m_peer != nullptr ? m_peer->GetWideText(id, buffer, size) : 0;
}
void Dialog::GotoDlgCtrl(unsigned id) {
    if (m_peer != nullptr) m_peer->SetFocus(id);
}
unsigned Dialog::GetFocusedControlId() const { return m_peer != nullptr ? m_peer->FocusedId() : 0; }
void Dialog::EnableToolTips(bool enable) {
    if (m_peer != nullptr) m_peer->EnableToolTips(enable);
}
Poster Dialog::GetPoster() const {
    return m_peer != nullptr ? Poster(m_peer->Sink()) : Poster();
}
bool Poster::Post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) const {
    return m_sink != nullptr && m_sink->Post(message, wparam, lparam);
}
void Dialog::EnableDlgItem(unsigned id, bool enable) {
    if (m_peer != nullptr) m_peer->Enable(id, enable);
}
bool Dialog::IsDlgItemEnabled(unsigned id) const {
    return m_peer != nullptr && m_peer->IsEnabled(id);
}
int Dialog::MessageBox(const char *text, const char *caption, unsigned type) {
    return message_box(this, text, caption, type);
}
void Dialog::SetIcon(Icon icon, bool big) {
    if (m_peer != nullptr) m_peer->SetIcon(icon, big);
}
void Dialog::AddSystemMenuCommand(unsigned id, const char *text) {
    if (m_peer != nullptr) m_peer->AddSystemMenuCommand(id, text);
}
bool Dialog::IsIconic() const { return m_peer != nullptr && m_peer->IsIconic(); }
Rect Dialog::GetClientRect() const { return m_peer != nullptr ? m_peer->ClientRect() : Rect{}; }
std::intptr_t Dialog::SendMessage(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
    return m_peer != nullptr ? m_peer->Send(message, wparam, lparam) : 0;
}

// The constructor begins the painting and the destructor ends it, so the object should live just
// as long as one paint handler. It keeps a reference to the dialog, which must outlive it.
PaintDC::PaintDC(Dialog &dialog)
    : m_dialog(dialog), m_hdc(dialog.GetPeer() != nullptr ? dialog.GetPeer()->BeginPaint() : 0) {}
PaintDC::~PaintDC() {
    // The peer is asked for anew at each use and not stored, so nothing is called on one that has
    // gone.
    if (m_dialog.GetPeer() != nullptr) m_dialog.GetPeer()->EndPaint(m_hdc);
}
void PaintDC::DrawIcon(int x, int y, Icon icon) {
    if (m_dialog.GetPeer() != nullptr) m_dialog.GetPeer()->DrawIcon(m_hdc, x, y, icon);
}

// ---- the rest of the platform -----------------------------------------------------------

int message_box(Dialog *owner, const char *text, const char *caption, unsigned type) {
    // Null texts become empty ones here, so a backend need not check for them.
    return backend().MessageBox(owner, text != nullptr ? text : "",
                                caption != nullptr ? caption : "", type);
}
Icon load_icon(std::uint16_t id) { return backend().LoadIcon(id); }
void init_common_controls(unsigned size, unsigned classes) {
    backend().InitCommonControls(size, classes);
}
void use_windows_visual_manager() { backend().UseWindowsVisualManager(); }
int system_metric(int index) { return backend().SystemMetric(index); }

}  // namespace ui
