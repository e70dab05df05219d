/*
 * Sends keys, mouse events and text to other programs through XTest, and answers questions about
 * windows, held keys and selected text. One Xlib connection serves nearly all of it, so those
 * methods take mu_ for their X calls; the selection has its own object and lock. Key events arrive
 * as Windows virtual-key codes and go through a keysym to the keycode of the current layout. Typed
 * text starts from characters instead and may map unused keycodes for a while.
 */
#include "platform/linux/desktop/input.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <optional>
#include <thread>
#include <vector>

#include "core/text.hpp"
#include "platform/linux/desktop/primary.hpp"

namespace ostl::platform::linux_ {

namespace {

using namespace std::chrono_literals;

// Terminals by the lower-cased instance or class of WM_CLASS, and the keys they copy and paste
// with. Every one of them takes Ctrl+C as an interrupt; those without keys of their own (xterm,
// urxvt, st) send Ctrl+Shift+C on as the same interrupt.
constexpr std::pair<std::string_view, ClipboardKeys> kTerminals[] = {
    {"xterm", ClipboardKeys::NoKeys},           {"uxterm", ClipboardKeys::NoKeys},
    {"urxvt", ClipboardKeys::NoKeys},           {"rxvt", ClipboardKeys::NoKeys},
    {"st", ClipboardKeys::NoKeys},              {"st-256color", ClipboardKeys::NoKeys},
    {"eterm", ClipboardKeys::NoKeys},           {"aterm", ClipboardKeys::NoKeys},
    {"gnome-terminal", ClipboardKeys::Shifted}, {"gnome-terminal-server", ClipboardKeys::Shifted},
    {"org.gnome.terminal", ClipboardKeys::Shifted}, {"konsole", ClipboardKeys::Shifted},
    {"org.kde.konsole", ClipboardKeys::Shifted}, {"xfce4-terminal", ClipboardKeys::Shifted},
    {"tilix", ClipboardKeys::Shifted},        {"com.gexperts.tilix", ClipboardKeys::Shifted},
    {"alacritty", ClipboardKeys::Shifted},    {"kitty", ClipboardKeys::Shifted},
    {"terminator", ClipboardKeys::Shifted},   {"foot", ClipboardKeys::Shifted},
    {"footclient", ClipboardKeys::Shifted},   {"lxterminal", ClipboardKeys::Shifted},
    {"mate-terminal", ClipboardKeys::Shifted}, {"qterminal", ClipboardKeys::Shifted},
    {"terminology", ClipboardKeys::Shifted},  {"sakura", ClipboardKeys::Shifted},
    {"guake", ClipboardKeys::Shifted},        {"tilda", ClipboardKeys::Shifted},
    {"wezterm", ClipboardKeys::Shifted},      {"org.wezfurlong.wezterm", ClipboardKeys::Shifted},
    {"kgx", ClipboardKeys::Shifted},          {"org.gnome.console", ClipboardKeys::Shifted},
    {"ptyxis", ClipboardKeys::Shifted},       {"org.gnome.ptyxis", ClipboardKeys::Shifted},
    {"deepin-terminal", ClipboardKeys::Shifted}, {"io.elementary.terminal", ClipboardKeys::Shifted},
    {"cool-retro-term", ClipboardKeys::Shifted}, {"ghostty", ClipboardKeys::Shifted},
    {"com.mitchellh.ghostty", ClipboardKeys::Shifted}, {"blackbox", ClipboardKeys::Shifted},
};

namespace fs = std::filesystem;

// Windows virtual-key codes that are not letters or digits, and the X key each one presses.
constexpr std::pair<std::uint16_t, KeySym> kKeysyms[] = {
    {vk::kShift, XK_Shift_L},      {vk::kCtrl, XK_Control_L},    {vk::kAlt, XK_Alt_L},
    {vk::kLeftWin, XK_Super_L},    {vk::kRightWin, XK_Super_R},  {0x08, XK_BackSpace},
    {0x09, XK_Tab},                {0x0D, XK_Return},            {0x13, XK_Pause},
    {0x14, XK_Caps_Lock},          {0x1B, XK_Escape},            {0x20, XK_space},
    {0x21, XK_Prior},              {0x22, XK_Next},              {0x23, XK_End},
    {0x24, XK_Home},               {0x25, XK_Left},              {0x26, XK_Up},
    {0x27, XK_Right},              {0x28, XK_Down},              {0x2C, XK_Print},
    {0x2D, XK_Insert},             {0x2E, XK_Delete},            {0x5D, XK_Menu},
    {0x6A, XK_KP_Multiply},        {0x6B, XK_KP_Add},            {0x6D, XK_KP_Subtract},
    {0x6E, XK_KP_Decimal},         {0x6F, XK_KP_Divide},         {0xAD, XF86XK_AudioMute},
    {0xAE, XF86XK_AudioLowerVolume}, {0xAF, XF86XK_AudioRaiseVolume}, {0xB0, XF86XK_AudioNext},
    {0xB1, XF86XK_AudioPrev},      {0xB3, XF86XK_AudioPlay},     {0xBA, XK_semicolon},
    {0xBB, XK_equal},              {0xBC, XK_comma},             {0xBD, XK_minus},
    {0xBE, XK_period},             {0xBF, XK_slash},             {0xC0, XK_grave},
    {0xDB, XK_bracketleft},        {0xDC, XK_backslash},         {0xDD, XK_bracketright},
    {0xDE, XK_apostrophe},
};

// Letter and digit codes equal their ASCII values; 0x60 to 0x69 are the number pad and 0x70 to
// 0x87 are F1 to F24. So 0x74 gives XK_F1 + 4, which is F5. Letters give the unshifted, lower-case
// symbol, and an unknown code gives NoSymbol.
KeySym keysym_of(std::uint16_t vk) {
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
  for (const auto& [code, sym] : kKeysyms)
    if (code == vk) return sym;
  return NoSymbol;
}

// X pointer buttons: 1 left, 2 middle, 3 right, 4 and 5 the wheel away from and towards the user.
unsigned button_of(MouseButton b) {
  switch (b) {
    case MouseButton::Left: return 1;
    case MouseButton::Middle: return 2;
    case MouseButton::Right: return 3;
  }
  // Reached just by a value outside the enum, which counts as the left button.
  return 1;
}

class X11Input final : public Input {
 public:
  explicit X11Input(Display* d) : d_(d) {
    // active_ serves twice: as the root window's property that names the active window, and as the
    // type of the message that asks for another one.
    active_ = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
    pid_ = XInternAtom(d_, "_NET_WM_PID", False);
  }
  ~X11Input() override { XCloseDisplay(d_); }

  // The window manager keeps this property on the root window. 0 means that it is missing or can't
  // be read.
  WindowHandle foreground_window() override {
    std::lock_guard lock(mu_);
    auto v = cardinal(DefaultRootWindow(d_), active_, XA_WINDOW);
    return v ? *v : 0;
  }

  // Goes from the window's process id property to that process's /proc link. The result is empty
  // when the window sets no id or the link can't be read, as with another user's process.
  std::optional<fs::path> window_program(WindowHandle window) override {
    if (window == 0) return std::nullopt;
    std::optional<unsigned long> pid;
    {
      std::lock_guard lock(mu_);
      pid = cardinal(static_cast<Window>(window), pid_, XA_CARDINAL);
    }
    if (!pid || *pid == 0) return std::nullopt;
    char buf[4096];
    const std::string link = "/proc/" + std::to_string(*pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    // readlink adds no terminating zero, so the string is built from the returned length.
    return fs::path(std::string(buf, static_cast<std::size_t>(n)));
  }

  // Asks the window manager to activate the window instead of taking the focus directly. True
  // means that the request was sent, not that the window has become active.
  bool activate_window(WindowHandle window) override {
    if (window == 0) return false;
    std::lock_guard lock(mu_);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = static_cast<Window>(window);
    ev.xclient.message_type = active_;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // from a pager: the window manager honours it
    ev.xclient.data.l[1] = CurrentTime;
    // Sent to the root window with the substructure masks, which is how a client message reaches
    // the window manager.
    const Status sent = XSendEvent(d_, DefaultRootWindow(d_), False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    // No reply is read here, so without the flush the request could wait in Xlib's buffer.
    XFlush(d_);
    return sent != 0;
  }

  bool key_down(std::uint16_t vk) override {
    std::lock_guard lock(mu_);
    // The state is kept by keycode, so the code is first looked up in the current layout; a key
    // the layout lacks counts as up.
    const KeyCode code = XKeysymToKeycode(d_, keysym_of(vk));
    if (code == 0) return false;
    char keys[32];
    XQueryKeymap(d_, keys);
    // One bit for each keycode: code 38 is bit 6 of byte 4.
    return (keys[code / 8] >> (code % 8)) & 1;
  }

  // Sends the events in the order given and skips keys the layout lacks. No modifiers are added,
  // so the caller must include their presses and releases.
  void send_keys(std::span<const KeyEvent> events) override {
    std::lock_guard lock(mu_);
    for (const auto& e : events) {
      const KeyCode code = XKeysymToKeycode(d_, keysym_of(e.vk));
      if (code != 0) XTestFakeKeyEvent(d_, code, e.up ? False : True, CurrentTime);
    }
    XFlush(d_);
  }

  // Looks up the window's instance name first and its class second, both lower-cased: a class of
  // Alacritty is found as alacritty. A window without WM_CLASS gets the plain keys.
  ClipboardKeys clipboard_keys(WindowHandle window) override {
    if (window == 0) return ClipboardKeys::Plain;
    std::lock_guard lock(mu_);
    XClassHint hint{};
    if (!XGetClassHint(d_, static_cast<Window>(window), &hint)) return ClipboardKeys::Plain;
    const std::string name = core::text::ascii_lower(hint.res_name ? hint.res_name : "");
    const std::string cls = core::text::ascii_lower(hint.res_class ? hint.res_class : "");
    // Xlib allocates both strings, so they are freed once the copies are made.
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (const auto keys = clipboard_keys_of_class(name); keys != ClipboardKeys::Plain) return keys;
    return clipboard_keys_of_class(cls);
  }

  std::optional<std::string> selected_text(WindowHandle window) override {
    // A lock of its own: waiting for the selection, with its 500 ms limit, doesn't hold up key and
    // mouse calls.
    std::lock_guard lock(primary_mu_);
    if (!primary_) {
      auto opened = PrimarySelection::open();
      // primary_ stays null after a failure, so the next call tries to open it again.
      if (!opened) return std::nullopt;
      primary_ = std::move(*opened);
    }
    return primary_->text_held_by(window, 500ms);
  }

  // Presses and releases a key for each character in turn and waits for the server after each one.
  // A character that has no usable key and no spare keycode is skipped; the rest is still typed
  // and the result is false. The lock is held to the end, so other input from this object can't
  // land in the middle.
  bool type_keys(std::string_view text) override {
    std::lock_guard lock(mu_);
    std::u32string points;
    // The loop has no step of its own: next_code_point must move i forward.
    for (std::size_t i = 0; i < text.size();) points.push_back(core::text::next_code_point(text, i));
    // The keys of the typing's own characters: the layout's where it has one, else a spare
    // keycode mapped for the character meanwhile.
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(d_, &min_code, &max_code);
    std::vector<KeyCode> spare = spare_keycodes(min_code, max_code);
    // A Ctrl or Alt still held would turn the typed letters into shortcuts. The modifiers released
    // here aren't pressed again afterwards.
    release_held_modifiers();
    const KeyCode shift = XKeysymToKeycode(d_, XK_Shift_L);
    std::size_t next_spare = 0;
    std::vector<KeyCode> remapped;
    bool all = true;
    for (char32_t cp : points) {
      // Printable Latin-1 characters have keysyms equal to their code points. Others use X's
      // Unicode form, 0x01000000 plus the code point: the euro sign, U+20AC, becomes 0x010020AC.
      KeySym sym = cp == U'\n' ? XK_Return : cp == U'\t' ? XK_Tab
                   : (cp >= 0x20 && cp < 0x7f) || (cp >= 0xa0 && cp <= 0xff) ? static_cast<KeySym>(cp)
                                                                              : static_cast<KeySym>(0x01000000 | cp);
      KeyCode code = XKeysymToKeycode(d_, sym);
      bool shifted = false;
      if (code != 0) {
        // Checks which level of the first group gives the symbol: plain, or with Shift, as for a
        // capital A.
        if (XkbKeycodeToKeysym(d_, code, 0, 0) == sym) {
          shifted = false;
        } else if (XkbKeycodeToKeysym(d_, code, 0, 1) == sym) {
          shifted = true;
        } else {
          // The symbol sits where neither a plain press nor Shift reaches it, such as @ behind
          // AltGr on a German layout. Pressing that key would type something else, so a spare is
          // used.
          code = 0;
        }
      }
      if (code == 0) {
        if (spare.empty()) {
          all = false;
          continue;
        }
        // Spares are taken in turn, so that a key is not mapped again before its press is read.
        code = spare[next_spare++ % spare.size()];
        // The same symbol goes on both levels, so Shift needn't be sent for a spare key.
        KeySym both[2] = {sym, sym};
        XChangeKeyboardMapping(d_, code, 2, both, 1);
        // The server must have the new mapping before the press arrives, or the key would still
        // mean nothing.
        XSync(d_, False);
        // Lists each reused spare once, so that it is cleared once at the end.
        if (std::find(remapped.begin(), remapped.end(), code) == remapped.end()) remapped.push_back(code);
      }
      if (shifted && shift) XTestFakeKeyEvent(d_, shift, True, CurrentTime);
      XTestFakeKeyEvent(d_, code, True, CurrentTime);
      XTestFakeKeyEvent(d_, code, False, CurrentTime);
      if (shifted && shift) XTestFakeKeyEvent(d_, shift, False, CurrentTime);
      XSync(d_, False);
    }
    // A program reads the keyboard's mapping from the server only when it handles the key, after
    // our presses: the spare keys keep their characters for a while, or the last ones typed would
    // find them gone.
    if (!remapped.empty()) std::this_thread::sleep_for(150ms);
    // Back to no symbol, the state in which spare_keycodes found them, so that a later call can
    // use them again.
    for (KeyCode code : remapped) {
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(d_, code, 2, none, 1);
    }
    XSync(d_, False);
    return all;
  }

  // Wheel amounts count 120 to a notch, and X has no wheel event, so each notch becomes a click of
  // button 4 or 5. 240 gives two clicks of button 4, -120 one of button 5, and 60 none, as the
  // remainder is dropped.
  void send_mouse(std::span<const MouseEvent> events) override {
    std::lock_guard lock(mu_);
    for (const auto& e : events) {
      if (e.kind != MouseEvent::Kind::Wheel) {
        XTestFakeButtonEvent(d_, button_of(e.button), e.kind == MouseEvent::Kind::Down ? True : False, CurrentTime);
        continue;
      }
      // X turns the wheel in whole notches.
      const unsigned button = e.wheel > 0 ? 4 : 5;
      for (int n = std::abs(e.wheel) / 120; n > 0; --n) {
        XTestFakeButtonEvent(d_, button, True, CurrentTime);
        XTestFakeButtonEvent(d_, button, False, CurrentTime);
      }
    }
    XFlush(d_);
  }

 private:
  // Reads a property that holds exactly one 32-bit value. A missing property, another type or
  // another number of items gives an empty result.
  std::optional<unsigned long> cardinal(Window w, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, property, 0, 1, False, type, &actual, &format, &items, &after, &data) != Success)
      return std::nullopt;
    std::optional<unsigned long> out;
    // Xlib hands 32-bit items over as longs, even where a long has 64 bits, hence the cast to
    // unsigned long.
    if (data && items == 1 && format == 32) out = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return out;
  }

  // Keycodes with no key symbol at all, at most eight.
  std::vector<KeyCode> spare_keycodes(int min_code, int max_code) {
    std::vector<KeyCode> out;
    int per = 0;
    KeySym* map = XGetKeyboardMapping(d_, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
    if (!map) return out;
    for (int code = max_code; code >= min_code && out.size() < 8; --code) {
      bool empty = true;
      // The table is flat, per symbols to a keycode. With 7 symbols and a lowest code of 8, code
      // 255 starts at 247 * 7 = 1729.
      for (int i = 0; i < per && empty; ++i) empty = map[(code - min_code) * per + i] == NoSymbol;
      if (empty) out.push_back(static_cast<KeyCode>(code));
    }
    XFree(map);
    return out;
  }

  // Needs mu_ held. Left and right keys are checked separately, and a release goes just to those
  // the server reports as down.
  void release_held_modifiers() {
    char keys[32];
    XQueryKeymap(d_, keys);
    for (KeySym sym : {XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R, XK_Super_L, XK_Super_R}) {
      const KeyCode code = XKeysymToKeycode(d_, sym);
      if (code != 0 && ((keys[code / 8] >> (code % 8)) & 1)) XTestFakeKeyEvent(d_, code, False, CurrentTime);
    }
  }

  // Guards the display connection; primary_mu_ guards primary_ alone. No method here takes both.
  std::mutex mu_;
  std::mutex primary_mu_;
  std::unique_ptr<PrimarySelection> primary_;
  Display* d_;
  Atom active_ = None, pid_ = None;
};

}  // namespace

unsigned long x_keysym_for_vk(std::uint16_t vk) { return keysym_of(vk); }

// Compares exactly against lower-case names, so the caller must lower the case first; Alacritty
// with its capital would count as no terminal.
ClipboardKeys clipboard_keys_of_class(std::string_view name) {
  for (const auto& [terminal, keys] : kTerminals)
    if (name == terminal) return keys;
  return ClipboardKeys::Plain;
}

std::expected<std::unique_ptr<Input>, std::string> make_x11_input() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::unexpected(std::string("The X display can't be opened"));
  int event = 0, error = 0, major = 0, minor = 0;
  // Keys, clicks and typing all go through XTest, so a server without it is refused here and not
  // at the first event.
  if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
    XCloseDisplay(d);
    return std::unexpected(std::string("The X server has no XTest extension"));
  }
  // From here the object owns the display and closes it in its destructor.
  return std::unique_ptr<Input>(std::make_unique<X11Input>(d));
}

}  // namespace ostl::platform::linux_
