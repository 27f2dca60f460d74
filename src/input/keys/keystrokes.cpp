/*
 * Builds key sequences as plain lists of steps and sends nothing itself. tap makes press and
 * release pairs, with wraps a sequence in modifiers, and the voice, paste, copy and undo sequences
 * are made from these two. In a step, false stands for the press and true for the release.
 * voice_keys does not look at the target, so a caller has to ask is_terminal and
 * allowed_in_terminal itself.
 */
#include "input/keys/keystrokes.h"

#include <algorithm>
#include <array>
#include <string>

namespace pelimo::paste {

using namespace platform::key_codes;

// tap(VK_LEFT, 2) gives down, up, down, up, which is why 2 * n steps are reserved; n = 0 gives an
// empty list.
Steps tap(Vk key, std::size_t n) {
  Steps out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back({static_cast<std::uint16_t>(key), false});
    out.push_back({static_cast<std::uint16_t>(key), true});
  }
  return out;
}

Steps with(const std::vector<Vk>& modifiers, const Steps& sequence) {
  Steps out;
  for (Vk m : modifiers) out.push_back({static_cast<std::uint16_t>(m), false});
  out.insert(out.end(), sequence.begin(), sequence.end());
  // Modifiers go up in reverse order, so the pairs nest: Control down, Shift down, V down, V up,
  // Shift up, Control up. Each modifier pressed is also released, so none stays held afterwards.
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) out.push_back({static_cast<std::uint16_t>(*it), true});
  return out;
}

bool allowed_in_terminal(VoiceCommand c) {
  // The commands left out include Undo and CopyThat. Their Control+Z and Control+C mean suspend
  // and interrupt in a terminal.
  return c == VoiceCommand::DeleteThat || c == VoiceCommand::DeleteLastWord || c == VoiceCommand::GoToEnd ||
         c == VoiceCommand::GoToStart;
}

std::string_view confirmation(VoiceCommand c) {
  switch (c) {
    case VoiceCommand::DeleteThat: return "Deleted";
    case VoiceCommand::SelectThat: return "Selected";
    case VoiceCommand::NewLine: return "New line";
    case VoiceCommand::NewParagraph: return "New paragraph";
    case VoiceCommand::Undo: return "Undone";
    case VoiceCommand::Redo: return "Redone";
    case VoiceCommand::SelectAll: return "Selected all";
    case VoiceCommand::DeleteLastWord: return "Deleted a word";
    case VoiceCommand::GoToEnd: return "At the end";
    case VoiceCommand::GoToStart: return "At the start";
    case VoiceCommand::CopyThat: return "Copied";
  }
  // Reached by a value that has no case above. Leaving out a default lets the compiler warn when
  // an enumerator is missing.
  return "";
}

Steps voice_keys(VoiceCommand c, std::size_t n) {
  switch (c) {
    // Only this command and SelectThat use n; the others send a fixed sequence.
    case VoiceCommand::DeleteThat: return tap(VK_BACKSPACE, n);
    // Shift stays down across all n steps, so the selection grows to the left. With n = 0 only the
    // press and release of Shift remain.
    case VoiceCommand::SelectThat: return with({VK_SHIFT}, tap(VK_LEFT, n));
    // Plain Return sends the message in many chat programs, while Shift+Return breaks the line.
    case VoiceCommand::NewLine: return with({VK_SHIFT}, tap(VK_RETURN));
    // One Shift spans both Returns: six steps, not two separate chords of four.
    case VoiceCommand::NewParagraph: return with({VK_SHIFT}, tap(VK_RETURN, 2));
    case VoiceCommand::Undo: return undo_keys();
    case VoiceCommand::Redo: return with({VK_CONTROL, VK_SHIFT}, tap(VK_Z));
    case VoiceCommand::SelectAll: return with({VK_CONTROL}, tap(VK_A));
    case VoiceCommand::DeleteLastWord: return with({VK_CONTROL}, tap(VK_BACKSPACE));
    case VoiceCommand::GoToEnd: return with({VK_CONTROL}, tap(VK_END));
    case VoiceCommand::GoToStart: return with({VK_CONTROL}, tap(VK_HOME));
    case VoiceCommand::CopyThat: return copy_keys(false);  // refused in terminals
  }
  return {};
}

Steps paste_keys(bool terminal) {
  // Terminals commonly paste with Control+Shift+V, as plain Control+V goes to the program running
  // inside.
  return terminal ? with({VK_CONTROL, VK_SHIFT}, tap(VK_V)) : with({VK_CONTROL}, tap(VK_V));
}
Steps copy_keys(bool terminal) {
  // The added Shift matters here, because plain Control+C would interrupt the running program.
  return terminal ? with({VK_CONTROL, VK_SHIFT}, tap(VK_C)) : with({VK_CONTROL}, tap(VK_C));
}
Steps undo_keys() { return with({VK_CONTROL}, tap(VK_Z)); }

namespace {
// Application names (lower case) of terminals: the macOS ones the product
// knows, then the common Linux emulators by desktop-entry name and by window class.
constexpr std::array<std::string_view, 29> TERMINALS = {
    "terminal", "iterm", "iterm2", "warp", "alacritty", "kitty", "wezterm", "ghostty", "hyper", "tabby",
    "gnome terminal", "gnome-terminal", "gnome-terminal-server", "konsole", "xterm", "uxterm", "tilix",
    "terminator", "xfce terminal", "xfce4-terminal", "org.wezfurlong.wezterm", "com.mitchellh.ghostty",
    "urxvt", "rxvt", "st", "st-256color", "foot", "qterminal", "lxterminal"};

// Changes only the bytes A to Z, so the result does not depend on the locale and multi-byte UTF-8
// characters stay whole.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
}  // namespace

bool is_terminal(std::string_view label) {
  // The application name is what stands before the first " (": "Terminal (notes)" becomes
  // "terminal" and matches. A label without it is used whole. The comparison is with full names,
  // so the short entry "st" does not match a longer name that begins with it.
  auto cut = label.find(" (");
  const std::string app = ascii_lower(cut == std::string_view::npos ? label : label.substr(0, cut));
  if (std::find(TERMINALS.begin(), TERMINALS.end(), app) != TERMINALS.end()) return true;
  // These markers sit in the part cut off above, so the full label is searched, with upper and
  // lower case as written.
  return label.find("(Claude Code)") != std::string_view::npos || label.find("(Codex)") != std::string_view::npos;
}

}  // namespace pelimo::paste
