#pragma once
// The item a file picker accepted, as the program sees it.
#include <gio/gio.h>

#include "platform/shell.h"

namespace pelimo::shell {

// The accepted item with its local path, or without one when the item (or the
// picker's answer) has no path on this machine.
platform::PickedFile picked_file(GFile* item);

}  // namespace pelimo::shell
