/*
 * Writes one key and its variant value, closing the inner container before the outer one as
 * libdbus requires.
 */
#pragma once
// One entry of an a{sv} dictionary being written into a D-Bus message.
#include <dbus/dbus.h>

inline void AppendDictEntry(DBusMessageIter* dict, const char* key, int type, const void* value) {
  // The type code is the variant's whole signature, so only basic types fit; value is the address
  // of the data.
  const char signature[2] = {static_cast<char>(type), 0};
  DBusMessageIter entry, variant;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
  dbus_message_iter_append_basic(&variant, type, value);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}
