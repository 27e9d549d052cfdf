/*
 * Asks the user for a folder and waits on the calling thread for the answer. ChooseFolder first
 * sends the request to the desktop portal over D-Bus and starts zenity only when PortalFolder
 * returns false, which means the request could not be placed. Once the portal has taken the
 * request its outcome is final, even when it is a cancellation or silence, so the user never gets
 * a second dialog. Both ways open in the folder that ExistingFolderOf finds, and the zenity child
 * gets its language through ChooserEnvironment.
 */
#include "Common/FolderChooser.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <locale.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "Common/DBusDict.h"
#include "platform/Logging.h"
#include "platform/Strings.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

// The first two address the service, the third is the interface that is called. The chosen folder
// does not come in that call's reply but later, in a signal of the fourth interface.
constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* FILE_CHOOSER = "org.freedesktop.portal.FileChooser";
constexpr const char* REQUEST = "org.freedesktop.portal.Request";
// A person choosing a folder takes their time; a portal that never answers does not
// hold the wizard for ever.
constexpr auto PORTAL_ANSWER_LIMIT = std::chrono::minutes(30);

// A private connection to the session bus of this moment, closed when it goes.
struct Connection {
  // Null until a bus is open; the destructor then has nothing to do.
  DBusConnection* c = nullptr;
  ~Connection() {
    if (!c) return;
    // libdbus wants a private connection closed before its last reference goes.
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
};

// current_folder is a byte array with its terminating zero.
void AppendFolder(DBusMessageIter* dict, const std::string& folder) {
  const char* key = "current_folder";
  DBusMessageIter entry, variant, bytes;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  // A variant declares the type of its content when it is opened: "ay" here, then "y" for the
  // elements of the array inside it.
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "ay", &variant);
  dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "y", &bytes);
  const unsigned char* data = reinterpret_cast<const unsigned char*>(folder.c_str());
  // The extra byte is the zero that c_str() guarantees: "/tmp" goes out as 5 bytes.
  dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data, static_cast<int>(folder.size() + 1));
  // Containers close in the reverse order of their opening, each against its own parent.
  dbus_message_iter_close_container(&variant, &bytes);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

// "file:///a%20b" to "/a b"; "" for anything that is not a local file address.
std::string PathOfFileUri(const std::string& uri) {
  const std::string scheme = "file://";
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  if (uri.rfind(scheme, 0) != 0) return {};
  std::string rest = uri.substr(scheme.size());
  if (rest.empty() || rest[0] != '/') return {};  // a host name: not this machine's file
  return platform::PercentDecoded(rest);
}

// The Response signal's (u response, a{sv} results): the first of results["uris"].
bool ReadResponse(DBusMessage* signal, uint32_t& response, std::string& uri) {
  DBusMessageIter args;
  // Without a leading number there is no answer to read, and this is the one case that returns
  // false.
  if (!dbus_message_iter_init(signal, &args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_UINT32) return false;
  dbus_message_iter_get_basic(&args, &response);
  // The number alone is a complete answer. The uri then stays empty, as it also does for a missing
  // or empty list.
  if (!dbus_message_iter_next(&args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY) return true;
  DBusMessageIter dict;
  for (dbus_message_iter_recurse(&args, &dict); dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&dict)) {
    DBusMessageIter entry, variant, list;
    dbus_message_iter_recurse(&dict, &entry);
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    // The step to the next element moves from the key to its variant, so it must come after the
    // key has been compared.
    if (!key || std::string(key) != "uris" || !dbus_message_iter_next(&entry)) continue;
    dbus_message_iter_recurse(&entry, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY) continue;
    dbus_message_iter_recurse(&variant, &list);
    if (dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRING) {
      const char* first = nullptr;
      dbus_message_iter_get_basic(&list, &first);
      // The pointer belongs to the message; the assignment makes a copy that outlives it.
      if (first) uri = first;
    }
  }
  return true;
}

}  // namespace

// Climbs from the path to its parents until one is a folder. With only "/home/u" present,
// "/home/u/New/App" gives "/home/u". "C:\Games" becomes "C:/Games", then "C:", then empty, and
// ends as "/", provided no such relative folder exists.
std::string ExistingFolderOf(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  std::filesystem::path p(path);
  // With an error code is_directory does not throw: a folder that cannot be examined counts as
  // missing and the climb goes on.
  std::error_code ec;
  while (!p.empty() && !std::filesystem::is_directory(p, ec)) {
    // The root is its own parent; without this check the loop would never end there.
    if (p == p.parent_path()) break;
    p = p.parent_path();
  }
  // A relative path is refused even if it exists, since it would depend on the working directory.
  if (p.empty() || !p.is_absolute() || !std::filesystem::is_directory(p, ec)) return "/";
  return p.string();
}

// The return value tells whether the portal took the request, `chosen` what came of it. True with
// an empty `chosen` means that no folder was picked and no other chooser should be tried.
bool PortalFolder(const FolderChoice& choice, std::optional<std::string>& chosen) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return false;
  DBusError error;
  dbus_error_init(&error);
  Connection bus;
  bus.c = dbus_connection_open_private(address, &error);
  // A connection opened by address must register before the bus routes messages for it;
  // dbus_bus_get would have done this itself.
  if (bus.c && !dbus_bus_register(bus.c, &error)) {
    dbus_connection_close(bus.c);
    dbus_connection_unref(bus.c);
    // Cleared so that the destructor does not close and release the connection a second time.
    bus.c = nullptr;
  }
  if (!bus.c) {
    LOG(INFO) << " folder chooser: no session bus: " << (error.message ? error.message : "");
    dbus_error_free(&error);
    return false;
  }
  // With this flag on, libdbus ends the whole process when the bus goes away.
  dbus_connection_set_exit_on_disconnect(bus.c, false);
  // Listen for the answer before asking, so that a quick answer is not missed.
  dbus_bus_add_match(bus.c, "type='signal',interface='org.freedesktop.portal.Request',member='Response'", nullptr);

  DBusMessage* call = dbus_message_new_method_call(PORTAL_NAME, PORTAL_PATH, FILE_CHOOSER, "OpenFile");
  if (!call) return false;
  DBusMessageIter args, options;
  dbus_message_iter_init_append(call, &args);
  // The append calls take the address of the value, which for a string is the address of a
  // pointer, hence these locals.
  const char* parent = choice.parentWindow.c_str();
  const char* title = choice.title.c_str();
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &title);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &options);
  // A D-Bus boolean is read as 32 bits from the given address, so a C++ bool would be too small.
  const dbus_bool_t yes = TRUE;
  AppendDictEntry(&options, "directory", DBUS_TYPE_BOOLEAN, &yes);
  AppendDictEntry(&options, "modal", DBUS_TYPE_BOOLEAN, &yes);
  AppendFolder(&options, ExistingFolderOf(choice.startFolder));
  dbus_message_iter_close_container(&args, &options);
  // The five seconds cover only the portal's acknowledgement, not the user's choice. Signals that
  // arrive during this wait are queued on the connection and are popped in the loop below.
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus.c, call, 5000, &error);
  dbus_message_unref(call);
  const char* handle = nullptr;
  // An error reply from the bus comes back as a null reply with `error` filled in, so both kinds
  // of failure end here.
  if (!reply || !dbus_message_get_args(reply, &error, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID)) {
    LOG(INFO) << " folder chooser: no portal (" << (error.message ? error.message : "no answer") << "), zenity next";
    dbus_error_free(&error);
    if (reply) dbus_message_unref(reply);
    return false;
  }
  // The handle points into the reply, so it is copied before the reply is released. It is the
  // object path that the matching Response signal will carry.
  const std::string request = handle;
  dbus_message_unref(reply);

  const auto deadline = std::chrono::steady_clock::now() + PORTAL_ANSWER_LIMIT;
  while (std::chrono::steady_clock::now() < deadline) {
    // Waits at most one second at a time, so the deadline is checked even when nothing arrives.
    // Leaving the loop here ends like a timeout: true, with no folder.
    if (!dbus_connection_read_write(bus.c, 1000)) break;  // the bus went away
    while (DBusMessage* message = dbus_connection_pop_message(bus.c)) {
      // The match rule lets in every Response signal the connection may see; the path singles out
      // the one for this request.
      const bool answer = dbus_message_is_signal(message, REQUEST, "Response") && dbus_message_get_path(message) &&
                          request == dbus_message_get_path(message);
      uint32_t response = 2;
      std::string uri;
      const bool read = answer && ReadResponse(message, response, uri);
      // Everything needed has been copied out by now, and releasing here covers each way out of
      // the loop body.
      dbus_message_unref(message);
      if (!answer) continue;
      if (!read || response != 0) {
        chosen.reset();  // cancelled (1) or ended otherwise (2)
        return true;
      }
      // Empty both for an answer without a uri and for one that is not a local file.
      const std::string path = PathOfFileUri(uri);
      if (path.empty()) {
        LOG(INFO) << " folder chooser: the portal answered with no local folder: " << uri;
        chosen.reset();
      } else {
        chosen = path;
      }
      return true;
    }
  }
  LOG(INFO) << " folder chooser: the portal never answered";
  chosen.reset();
  return true;
}

// With LC_ALL=fr_FR.UTF-8, LANG=de_DE.UTF-8 and LC_TIME=de_DE.UTF-8, the locale "ar_EG" and all of
// them installed, the result holds LANG=fr_FR.UTF-8, LANGUAGE=ar_EG:ar and
// LC_MESSAGES=ar_EG.UTF-8; LC_ALL and LC_TIME are gone. Other variables pass through in their
// order.
std::vector<std::string> ChooserEnvironment(const std::vector<std::string>& environment, const std::string& locale,
                                            const std::function<bool(const std::string& name)>& installed) {
  if (locale.empty()) return environment;
  auto valueOf = [&](const std::string& name) -> std::optional<std::string> {
    for (const std::string& entry : environment)
      if (entry.compare(0, name.size() + 1, name + "=") == 0) return entry.substr(name.size() + 1);
    return std::nullopt;
  };
  const std::optional<std::string> all = valueOf("LC_ALL");
  // An empty LC_ALL counts as unset: it is dropped, but LANG and the other LC_ variables keep
  // their say.
  const bool overridden = all && !all->empty();
  std::vector<std::string> out;
  for (const std::string& entry : environment) {
    const std::string name = entry.substr(0, entry.find('='));
    // Dropped in every case, because new values are appended below and a name must not appear
    // twice.
    if (name == "LANGUAGE" || name == "LC_MESSAGES" || name == "LC_ALL") continue;
    if (overridden && (name == "LANG" || name.compare(0, 3, "LC_") == 0)) continue;
    out.push_back(entry);
  }
  if (overridden) out.push_back("LANG=" + *all);
  // A locale the system lacks makes the child's setlocale fail as a whole, and then no
  // catalogue is read at all: such a variable names C.UTF-8 instead.
  for (std::string& entry : out) {
    const size_t eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    if ((name == "LANG" || name.compare(0, 3, "LC_") == 0) && eq + 1 < entry.size() && !installed(entry.substr(eq + 1)))
      entry = name + "=C.UTF-8";
  }
  // Without an underscore the whole name is the language: "fr" gives LANGUAGE=fr, "fr_CA" gives
  // fr_CA:fr, and "zh_TW" stays alone.
  const std::string language = locale.substr(0, locale.find('_'));
  out.push_back("LANGUAGE=" + (language == locale || language == "zh" ? locale : locale + ":" + language));
  const std::string messages = locale + ".UTF-8";
  // Added after the loop above, so it makes its own check for an installed locale.
  out.push_back("LC_MESSAGES=" + (installed(messages) ? messages : std::string("C.UTF-8")));
  return out;
}

namespace {

bool LocaleInstalled(const std::string& name) {
  // Loads the locale into a separate object, which leaves the process's own locale untouched.
  const locale_t probe = newlocale(LC_MESSAGES_MASK, name.c_str(), static_cast<locale_t>(nullptr));
  if (probe == static_cast<locale_t>(nullptr)) return false;
  freelocale(probe);
  return true;
}

}  // namespace

std::optional<std::string> ZenityFolder(const FolderChoice& choice) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child. The copy that dup2 makes on its standard
  // output does not inherit the flag and stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  // A trailing slash opens the folder itself rather than selecting it in its parent.
  std::string start = ExistingFolderOf(choice.startFolder);
  // ExistingFolderOf gives at least "/", so back() has a character to read.
  if (start.back() != '/') start += '/';
  std::vector<std::string> words = {"zenity", "--file-selection", "--directory", "--title=" + choice.title,
                                    "--filename=" + start};
  std::vector<char*> argv;
  // These pointers lead into the strings of `words`, which must stay unchanged until the spawn;
  // the same holds for `variables` and `envp`.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The chooser speaks the wizard's language, whatever the desktop's.
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
  variables = ChooserEnvironment(variables, choice.locale, LocaleInstalled);
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // Searches PATH, and returns the error number instead of setting errno.
  const int rc = posix_spawnp(&pid, "zenity", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end before reading, or the read below would never see the
  // end of the output.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    LOG(INFO) << " no folder chooser (zenity) available; the path box stays editable";
    return std::nullopt;
  }
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waiting comes after the output is drained, so the child cannot block on a full pipe. It also
  // reaps the child.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;  // cancelled
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::optional<std::string> ChooseFolder(const FolderChoice& choice) {
  std::optional<std::string> chosen;
  if (PortalFolder(choice, chosen)) return chosen;
  return ZenityFolder(choice);
}
