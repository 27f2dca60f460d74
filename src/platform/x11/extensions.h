#pragma once
// What global keys and synthetic keystrokes need of an X display: the XTest
// extension and XInput 2.0 or later.
namespace pelimo::x11 {

// Whether the X display named `display_name` (nullptr: the session's display)
// can be reached and offers XTest and XInput 2.0 or later. Opens a connection
// of its own for the question.
bool input_extensions(const char* display_name);

}  // namespace pelimo::x11
