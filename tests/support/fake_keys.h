#pragma once
// Key presses as another program makes them: XTest requests on a connection
// of the test's own, so no helper process can fail on the way.
#include <string>

namespace pelimo::testing {

// Runs a script of "keydown NAME", "keyup NAME" and "key NAME" steps (NAME a
// keysym name such as Control_L or space), waits until the server has them,
// and answers "" or why it could not.
std::string keys(const std::string& script);

// Lets go of every key the display still holds down. A program stopped in
// the middle of its synthetic paste leaves its Control key down, and the
// server then takes the next test's press of that key for a repeat, so no
// press of it is ever seen.
void release_held_keys();

}  // namespace pelimo::testing
