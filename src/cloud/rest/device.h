#pragma once
// The device's stable random identifier, kept in the keychain item "device".
#include <string>

namespace pelimo::cloud {

// 32 lowercase hexadecimal characters. Reads the keychain on every call; makes,
// stores and returns a new identifier when none is stored. Never fails: while
// the keychain refuses to store, each call answers a fresh identifier.
std::string device_id();

}  // namespace pelimo::cloud
