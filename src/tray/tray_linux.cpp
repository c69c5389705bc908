// The tray icon on a Linux desktop: a StatusNotifierItem on the session bus, registered
// with the panel's org.kde.StatusNotifierWatcher, its menu served over
// com.canonical.dbusmenu and notices sent as org.freedesktop.Notifications. KDE, XFCE and
// GNOME with the AppIndicator extension all host such items.
//
// The item owns the name org.kde.StatusNotifierItem-<pid>-<n> and registers that name:
// watchers drop an item when its name loses its owner, so releasing the name takes the
// icon away at once while our connection (and thread) can still finish the quit.

#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tray/icon.h"
#include "tray/status_icon.h"
#include "tray/tray.h"

namespace vimbrel::tray {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

constexpr std::size_t kTipChars = 127;
constexpr std::size_t kNoticeChars = 255;
// Notices are rare (an update check's outcome); a stuck tray thread must not make the
// queue grow without end.
constexpr std::size_t kMaxPendingNotices = 32;
constexpr auto kRemoveWait = std::chrono::seconds(2);

// ---- The menu ----

// Menu item ids; 0 is the menu itself. The separator needs an id of its own.
constexpr int kOpenId = 1;
constexpr int kQuitId = 2;
constexpr int kCheckId = 3;
constexpr int kSeparatorId = 4;
// The menu never changes, so its layout keeps one revision.
constexpr std::uint32_t kMenuRevision = 1;
constexpr std::uint32_t kMenuVersion = 3;

struct MenuItem {
  int id;
  const char* label;  // nullptr for the separator
};
constexpr MenuItem kMenuItems[] = {
    {kOpenId, "Open Vimbrel"},
    {kCheckId, "Check for updates"},
    {kSeparatorId, nullptr},
    {kQuitId, "Quit Vimbrel"},
};

bool isMenuId(int id) {
  if (id == 0) {
    return true;
  }
  for (const MenuItem& item : kMenuItems) {
    if (item.id == id) {
      return true;
    }
  }
  return false;
}

struct MenuProperty {
  const char* key;
  const char* text;  // a string property, or nullptr for a boolean one
  bool flag;
};

std::vector<MenuProperty> menuProperties(int id) {
  if (id == 0) {
    return {{"children-display", "submenu", false}};
  }
  for (const MenuItem& item : kMenuItems) {
    if (item.id != id) {
      continue;
    }
    if (item.label == nullptr) {
      return {{"type", "separator", false}, {"visible", nullptr, true}};
    }
    return {{"label", item.label, false}, {"enabled", nullptr, true}, {"visible", nullptr, true}};
  }
  return {};
}

// Appends to a message and keeps the first failure, so that building a reply reads
// straight through.
class Out {
 public:
  explicit Out(sd_bus_message* m) : m_(m) {}
  template <class... Args>
  void append(const char* types, Args... args) {
    if (r_ >= 0) r_ = sd_bus_message_append(m_, types, args...);
  }
  void open(char type, const char* contents) {
    if (r_ >= 0) r_ = sd_bus_message_open_container(m_, type, contents);
  }
  void close() {
    if (r_ >= 0) r_ = sd_bus_message_close_container(m_);
  }
  void array(char type, const void* data, std::size_t size) {
    if (r_ >= 0) r_ = sd_bus_message_append_array(m_, type, data, size);
  }
  void property(const MenuProperty& p) {
    if (p.text != nullptr) {
      append("{sv}", p.key, "s", p.text);
    } else {
      append("{sv}", p.key, "b", p.flag ? 1 : 0);
    }
  }
  int result() const { return r_; }

 private:
  sd_bus_message* m_;
  int r_ = 0;
};

struct MessageRef {
  sd_bus_message* m = nullptr;
  ~MessageRef() { sd_bus_message_unref(m); }
};

int readStrings(sd_bus_message* m, std::vector<std::string>& out) {
  int r = sd_bus_message_enter_container(m, 'a', "s");
  if (r < 0) return r;
  const char* s = nullptr;
  while ((r = sd_bus_message_read(m, "s", &s)) > 0) {
    out.emplace_back(s);
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

int readInts(sd_bus_message* m, std::vector<std::int32_t>& out) {
  const void* data = nullptr;
  std::size_t size = 0;
  int r = sd_bus_message_read_array(m, 'i', &data, &size);
  if (r < 0) return r;
  out.resize(size / sizeof(std::int32_t));
  if (!out.empty()) std::memcpy(out.data(), data, out.size() * sizeof(std::int32_t));
  return 0;
}

bool wanted(const std::vector<std::string>& names, const char* key) {
  if (names.empty()) return true;
  for (const std::string& n : names) {
    if (n == key) return true;
  }
  return false;
}

void appendProperties(Out& out, int id, const std::vector<std::string>& names) {
  out.open('a', "{sv}");
  for (const MenuProperty& p : menuProperties(id)) {
    if (wanted(names, p.key)) out.property(p);
  }
  out.close();
}

// One layout node (ia{sv}av): the menu itself holds the items, the items hold nothing.
// A depth of -1 means all levels, 0 the node alone.
void appendLayout(Out& out, int id, int depth, const std::vector<std::string>& names) {
  out.open('r', "ia{sv}av");
  out.append("i", id);
  appendProperties(out, id, names);
  out.open('a', "v");
  if (id == 0 && depth != 0) {
    for (const MenuItem& item : kMenuItems) {
      out.open('v', "(ia{sv}av)");
      appendLayout(out, item.id, depth < 0 ? -1 : depth - 1, names);
      out.close();
    }
  }
  out.close();
  out.close();
}

// Bus callbacks run inside sd-bus's C frames: nothing may be thrown through them.
template <class F>
int guarded(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return -ENOMEM;
  }
}

void startTask(const std::function<void()>& f) {
  if (!f) return;
  try {
    std::thread(f).detach();
  } catch (...) {
    // No thread to be had: the click is lost, the tray goes on.
  }
}

std::size_t wellFormedLength(std::string_view s) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = at(0);
  if (c < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < len || at(1) < lo || at(1) > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return len;
}

}  // namespace

std::string busText(std::string_view text, std::size_t maxChars) {
  std::string out;
  std::size_t chars = 0;
  while (!text.empty() && chars < maxChars) {
    std::size_t len = wellFormedLength(text);
    if (len == 0 || text[0] == '\0') {
      out += "\xEF\xBF\xBD";
      len = 1;
    } else {
      out.append(text.substr(0, len));
    }
    text.remove_prefix(len);
    ++chars;
  }
  return out;
}

struct StatusIcon::Impl {
  // ---- Shared with other threads, under mu ----
  mutable std::mutex mu;
  std::condition_variable cv;
  bool removed = false;
  bool inRun = false;
  bool shown = false;
  std::thread::id trayThread;
  std::vector<std::string> pendingNotices;
  int wakeFd = -1;

  // ---- The tray thread's own ----
  sd_bus* bus = nullptr;
  sd_event* event = nullptr;
  std::string itemName;  // the name registered with the watcher
  bool ownsName = false;
  bool takenOff = false;
  bool quitChosen = false;
  std::string tip;
  Callbacks callbacks;
  std::vector<unsigned char> pixmap;  // kIconSize^2 ARGB pixels, network byte order

  Impl() { wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
  ~Impl() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

  // Under mu.
  void wake() const {
    std::uint64_t one = 1;
    // Only fails when the counter is saturated, and then a wake is pending anyway.
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
  }

  void setShown(bool on) {
    std::lock_guard lock(mu);
    shown = on && !removed;
  }

  // ---- Registration ----

  static int onRegisterReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    static_cast<Impl*>(userdata)->setShown(!sd_bus_message_is_method_error(reply, nullptr));
    return 0;
  }

  void registerItem(bool wait) {
    if (wait) {
      sd_bus_error error = SD_BUS_ERROR_NULL;
      MessageRef reply;
      int r = sd_bus_call_method(bus, kWatcherName, kWatcherPath, kWatcherName,
                                 "RegisterStatusNotifierItem", &error, &reply.m, "s",
                                 itemName.c_str());
      sd_bus_error_free(&error);
      setShown(r >= 0);
      return;
    }
    int r = sd_bus_call_method_async(bus, nullptr, kWatcherName, kWatcherPath, kWatcherName,
                                     "RegisterStatusNotifierItem", onRegisterReply, this, "s",
                                     itemName.c_str());
    if (r < 0) setShown(false);
  }

  // The watcher's name changed owner: a watcher that (re)appears gets the item again.
  static int onWatcherOwner(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
    if (std::strcmp(name, kWatcherName) != 0) return 0;
    if (newOwner[0] == '\0') {
      self->setShown(false);
      return 0;
    }
    {
      std::lock_guard lock(self->mu);
      if (self->removed) return 0;
      // A watcher that has only just appeared may hold the item already: the registration
      // at the start can reach it before this signal is read, and a second one would list
      // the item twice.
      if (oldOwner[0] == '\0' && self->shown) return 0;
    }
    self->registerItem(false);
    return 0;
  }

  // ---- Taking the item away ----

  // On the tray thread: the name goes (the watcher drops the item as the bus confirms
  // the release) and the loop ends; run() then closes the connection.
  void takeOff() {
    if (takenOff) return;
    takenOff = true;
    setShown(false);
    if (ownsName) {
      sd_bus_release_name(bus, itemName.c_str());
      ownsName = false;
    }
    if (event != nullptr) sd_event_exit(event, 0);
  }

  void sendNotice(const std::string& body) {
    // No reply is asked for: a desktop without a notification service costs nothing.
    sd_bus_call_method_async(bus, nullptr, "org.freedesktop.Notifications",
                             "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                             "Notify", nullptr, nullptr, "susssasa{sv}i", "Vimbrel", 0u, "",
                             "Vimbrel", body.c_str(), 0, 0, -1);
  }

  static int onWake(sd_event_source*, int fd, std::uint32_t, void* userdata) {
    return guarded([&] {
      auto* self = static_cast<Impl*>(userdata);
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
      std::vector<std::string> notices;
      bool remove = false;
      {
        std::lock_guard lock(self->mu);
        notices.swap(self->pendingNotices);
        remove = self->removed;
      }
      // Each was taken while the icon showed; one asked for just before a removal still
      // goes out, ahead of it.
      for (const std::string& text : notices) self->sendNotice(text);
      if (remove) self->takeOff();
      return 0;
    });
  }

  // ---- Menu actions ----

  void choose(int id) {
    if (id == kOpenId) {
      startTask(callbacks.open);
    } else if (id == kCheckId) {
      startTask(callbacks.check);
    } else if (id == kQuitId) {
      // The reply to the click goes out first; the wake then takes the item off the bus
      // and run() calls quit once the item is gone.
      quitChosen = true;
      std::lock_guard lock(mu);
      removed = true;
      shown = false;
      wake();
    }
  }

  // ---- org.kde.StatusNotifierItem ----

  static int onActivate(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return guarded([&] {
      startTask(static_cast<Impl*>(userdata)->callbacks.open);
      return sd_bus_reply_method_return(m, "");
    });
  }

  static int onIgnoredClick(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
  }

  static int getItemProperty(sd_bus*, const char*, const char*, const char* property,
                             sd_bus_message* reply, void* userdata, sd_bus_error*) {
    return guarded([&] {
      auto* self = static_cast<Impl*>(userdata);
      std::string_view p = property;
      Out out(reply);
      if (p == "Category") {
        out.append("s", "ApplicationStatus");
      } else if (p == "Id") {
        out.append("s", "vimbrel");
      } else if (p == "Title") {
        out.append("s", self->tip.c_str());
      } else if (p == "Status") {
        out.append("s", "Active");
      } else if (p == "WindowId") {
        out.append("i", 0);
      } else if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" ||
                 p == "AttentionMovieName" || p == "IconThemePath") {
        out.append("s", "");
      } else if (p == "IconPixmap") {
        out.open('a', "(iiay)");
        out.open('r', "iiay");
        out.append("ii", kIconSize, kIconSize);
        out.array('y', self->pixmap.data(), self->pixmap.size());
        out.close();
        out.close();
      } else if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") {
        out.open('a', "(iiay)");
        out.close();
      } else if (p == "ToolTip") {
        out.open('r', "sa(iiay)ss");
        out.append("s", "");
        out.open('a', "(iiay)");
        out.close();
        out.append("ss", self->tip.c_str(), "");
        out.close();
      } else if (p == "ItemIsMenu") {
        out.append("b", 0);
      } else if (p == "Menu") {
        out.append("o", kMenuPath);
      } else {
        return -ENOENT;
      }
      return out.result();
    });
  }

  // ---- com.canonical.dbusmenu ----

  static int unknownItem(sd_bus_error* error, int id) {
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", id);
  }

  static int onGetLayout(sd_bus_message* m, void*, sd_bus_error* error) {
    return guarded([&] {
      std::int32_t parent = 0;
      std::int32_t depth = 0;
      std::vector<std::string> names;
      int r = sd_bus_message_read(m, "ii", &parent, &depth);
      if (r >= 0) r = readStrings(m, names);
      if (r < 0) return r;
      if (!isMenuId(parent)) return unknownItem(error, parent);
      MessageRef reply;
      r = sd_bus_message_new_method_return(m, &reply.m);
      if (r < 0) return r;
      Out out(reply.m);
      out.append("u", kMenuRevision);
      appendLayout(out, parent, depth, names);
      if (out.result() < 0) return out.result();
      return sd_bus_send(nullptr, reply.m, nullptr);
    });
  }

  static int onGetGroupProperties(sd_bus_message* m, void*, sd_bus_error*) {
    return guarded([&] {
      std::vector<std::int32_t> ids;
      std::vector<std::string> names;
      int r = readInts(m, ids);
      if (r >= 0) r = readStrings(m, names);
      if (r < 0) return r;
      if (ids.empty()) {
        ids.push_back(0);
        for (const MenuItem& item : kMenuItems) ids.push_back(item.id);
      }
      MessageRef reply;
      r = sd_bus_message_new_method_return(m, &reply.m);
      if (r < 0) return r;
      Out out(reply.m);
      out.open('a', "(ia{sv})");
      for (std::int32_t id : ids) {
        if (!isMenuId(id)) continue;
        out.open('r', "ia{sv}");
        out.append("i", id);
        appendProperties(out, id, names);
        out.close();
      }
      out.close();
      if (out.result() < 0) return out.result();
      return sd_bus_send(nullptr, reply.m, nullptr);
    });
  }

  static int onGetProperty(sd_bus_message* m, void*, sd_bus_error* error) {
    return guarded([&] {
      std::int32_t id = 0;
      const char* name = nullptr;
      int r = sd_bus_message_read(m, "is", &id, &name);
      if (r < 0) return r;
      for (const MenuProperty& p : menuProperties(id)) {
        if (std::strcmp(p.key, name) != 0) continue;
        MessageRef reply;
        r = sd_bus_message_new_method_return(m, &reply.m);
        if (r < 0) return r;
        Out out(reply.m);
        if (p.text != nullptr) {
          out.append("v", "s", p.text);
        } else {
          out.append("v", "b", p.flag ? 1 : 0);
        }
        if (out.result() < 0) return out.result();
        return sd_bus_send(nullptr, reply.m, nullptr);
      }
      if (!isMenuId(id)) return unknownItem(error, id);
      return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "menu item %d has no %s", id,
                               name);
    });
  }

  static int onEvent(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return guarded([&] {
      std::int32_t id = 0;
      const char* kind = nullptr;
      int r = sd_bus_message_read(m, "is", &id, &kind);
      if (r < 0) return r;
      if (!isMenuId(id)) return unknownItem(error, id);
      // Hovering, opening and closing the menu change nothing here.
      if (std::strcmp(kind, "clicked") == 0) static_cast<Impl*>(userdata)->choose(id);
      return sd_bus_reply_method_return(m, "");
    });
  }

  static int onEventGroup(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return guarded([&] {
      std::vector<std::int32_t> unknown;
      std::vector<std::int32_t> clicked;
      int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
      if (r < 0) return r;
      while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
        std::int32_t id = 0;
        const char* kind = nullptr;
        r = sd_bus_message_read(m, "is", &id, &kind);
        if (r >= 0) r = sd_bus_message_skip(m, "vu");
        if (r >= 0) r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
        if (!isMenuId(id)) {
          unknown.push_back(id);
        } else if (std::strcmp(kind, "clicked") == 0) {
          clicked.push_back(id);
        }
      }
      if (r < 0) return r;
      for (std::int32_t id : clicked) static_cast<Impl*>(userdata)->choose(id);
      MessageRef reply;
      r = sd_bus_message_new_method_return(m, &reply.m);
      if (r < 0) return r;
      Out out(reply.m);
      out.array('i', unknown.data(), unknown.size() * sizeof(std::int32_t));
      if (out.result() < 0) return out.result();
      return sd_bus_send(nullptr, reply.m, nullptr);
    });
  }

  static int onAboutToShow(sd_bus_message* m, void*, sd_bus_error* error) {
    std::int32_t id = 0;
    int r = sd_bus_message_read(m, "i", &id);
    if (r < 0) return r;
    if (!isMenuId(id)) return unknownItem(error, id);
    return sd_bus_reply_method_return(m, "b", 0);
  }

  static int onAboutToShowGroup(sd_bus_message* m, void*, sd_bus_error*) {
    return guarded([&] {
      std::vector<std::int32_t> ids;
      int r = readInts(m, ids);
      if (r < 0) return r;
      std::vector<std::int32_t> unknown;
      for (std::int32_t id : ids) {
        if (!isMenuId(id)) unknown.push_back(id);
      }
      MessageRef reply;
      r = sd_bus_message_new_method_return(m, &reply.m);
      if (r < 0) return r;
      Out out(reply.m);
      out.array('i', nullptr, 0);  // no item needs an update
      out.array('i', unknown.data(), unknown.size() * sizeof(std::int32_t));
      if (out.result() < 0) return out.result();
      return sd_bus_send(nullptr, reply.m, nullptr);
    });
  }

  static int getMenuProperty(sd_bus*, const char*, const char*, const char* property,
                             sd_bus_message* reply, void*, sd_bus_error*) {
    std::string_view p = property;
    if (p == "Version") return sd_bus_message_append(reply, "u", kMenuVersion);
    if (p == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
    if (p == "Status") return sd_bus_message_append(reply, "s", "normal");
    if (p == "IconThemePath") return sd_bus_message_append(reply, "as", 0);
    return -ENOENT;
  }

  void serve(const std::string& tipText, Callbacks given);

  static const sd_bus_vtable kItemVtable[];
  static const sd_bus_vtable kMenuVtable[];
};

namespace {
// Anyone on the session bus is the desktop user: every method is open to every caller.
constexpr std::uint64_t kOpen = SD_BUS_VTABLE_UNPRIVILEGED;
constexpr std::uint64_t kConst = SD_BUS_VTABLE_PROPERTY_CONST;
}  // namespace

const sd_bus_vtable StatusIcon::Impl::kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Activate", "ii", "", onActivate, kOpen),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", onIgnoredClick, kOpen),
    SD_BUS_METHOD("ContextMenu", "ii", "", onIgnoredClick, kOpen),
    SD_BUS_METHOD("Scroll", "is", "", onIgnoredClick, kOpen),
    SD_BUS_PROPERTY("Category", "s", getItemProperty, 0, kConst),
    SD_BUS_PROPERTY("Id", "s", getItemProperty, 0, kConst),
    SD_BUS_PROPERTY("Title", "s", getItemProperty, 0, kConst),
    SD_BUS_PROPERTY("Status", "s", getItemProperty, 0, kConst),
    SD_BUS_PROPERTY("WindowId", "i", getItemProperty, 0, kConst),
    SD_BUS_PROPERTY("IconThemePath", "s", getItemProperty, 0, kConst),
    SD_BUS_PROPERTY("IconName", "s", getItemProperty, 0, kConst),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", getItemProperty, 0, kConst),
    SD_BUS_PROPERTY("OverlayIconName", "s", getItemProperty, 0, kConst),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", getItemProperty, 0, kConst),
    SD_BUS_PROPERTY("AttentionIconName", "s", getItemProperty, 0, kConst),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", getItemProperty, 0, kConst),
    SD_BUS_PROPERTY("AttentionMovieName", "s", getItemProperty, 0, kConst),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", getItemProperty, 0, kConst),
    SD_BUS_PROPERTY("ItemIsMenu", "b", getItemProperty, 0, kConst),
    SD_BUS_PROPERTY("Menu", "o", getItemProperty, 0, kConst),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable StatusIcon::Impl::kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", onGetLayout, kOpen),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", onGetGroupProperties, kOpen),
    SD_BUS_METHOD("GetProperty", "is", "v", onGetProperty, kOpen),
    SD_BUS_METHOD("Event", "isvu", "", onEvent, kOpen),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", onEventGroup, kOpen),
    SD_BUS_METHOD("AboutToShow", "i", "b", onAboutToShow, kOpen),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", onAboutToShowGroup, kOpen),
    SD_BUS_PROPERTY("Version", "u", getMenuProperty, 0, kConst),
    SD_BUS_PROPERTY("TextDirection", "s", getMenuProperty, 0, kConst),
    SD_BUS_PROPERTY("Status", "s", getMenuProperty, 0, kConst),
    SD_BUS_PROPERTY("IconThemePath", "as", getMenuProperty, 0, kConst),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

namespace {
std::atomic<int> itemCounter{0};

}  // namespace

void StatusIcon::Impl::serve(const std::string& tipText, Callbacks given) {
  if (sd_bus_open_user(&bus) < 0) return;
  // The greeting's answer: a socket that accepts but is no bus fails here.
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(bus, &unique) < 0) return;
  if (sd_event_new(&event) < 0) return;
  if (sd_bus_attach_event(bus, event, SD_EVENT_PRIORITY_NORMAL) < 0) return;
  // A bus that goes away ends the loop.
  if (sd_bus_set_exit_on_disconnect(bus, 1) < 0) return;

  tip = busText(tipText, kTipChars);
  callbacks = std::move(given);
  pixmap = argbBytes(iconPixels(markPng()));
  if (sd_bus_add_object_vtable(bus, nullptr, kItemPath, kItemInterface, kItemVtable, this) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, kMenuPath, kMenuInterface, kMenuVtable, this) < 0) {
    return;
  }
  // Watched before the first registration, so that a watcher starting meanwhile is not
  // missed.
  std::string rule = std::string("type='signal',sender='org.freedesktop.DBus',") +
                     "path='/org/freedesktop/DBus',interface='org.freedesktop.DBus'," +
                     "member='NameOwnerChanged',arg0='" + kWatcherName + "'";
  if (sd_bus_add_match(bus, nullptr, rule.c_str(), onWatcherOwner, this) < 0) return;
  if (sd_event_add_io(event, nullptr, wakeFd, EPOLLIN, onWake, this) < 0) return;

  itemName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
             std::to_string(itemCounter.fetch_add(1) + 1);
  ownsName = sd_bus_request_name(bus, itemName.c_str(), 0) >= 0;
  if (!ownsName) itemName = unique;  // watchers also take a connection's own name
  {
    std::lock_guard lock(mu);
    if (removed) return;
  }
  registerItem(true);
  sd_event_loop(event);
}

StatusIcon::StatusIcon() : impl_(std::make_unique<Impl>()) {}
StatusIcon::~StatusIcon() = default;

void StatusIcon::run(const std::string& tip, Callbacks callbacks) {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    if (s.removed || s.inRun || s.wakeFd < 0) return;
    s.inRun = true;
    s.trayThread = std::this_thread::get_id();
  }
  s.takenOff = false;
  s.ownsName = false;
  s.quitChosen = false;
  s.serve(tip, std::move(callbacks));
  bool removed = false;
  {
    std::lock_guard lock(s.mu);
    removed = s.removed;
  }
  // A removal that came while the loop was not (yet) running.
  if (removed && s.bus != nullptr) s.takeOff();
  s.bus = sd_bus_flush_close_unref(s.bus);
  s.event = sd_event_unref(s.event);
  bool quit = s.quitChosen;
  Callbacks done = std::move(s.callbacks);
  {
    std::lock_guard lock(s.mu);
    s.inRun = false;
    s.shown = false;
    s.pendingNotices.clear();
    s.trayThread = {};
  }
  s.cv.notify_all();
  if (quit && done.quit) done.quit();
}

void StatusIcon::remove() {
  Impl& s = *impl_;
  std::unique_lock lock(s.mu);
  if (s.removed) return;
  s.removed = true;
  s.shown = false;
  if (!s.inRun) return;
  s.wake();
  if (s.trayThread == std::this_thread::get_id()) return;
  s.cv.wait_for(lock, kRemoveWait, [&] { return !s.inRun; });
}

void StatusIcon::notify(std::string_view text) {
  Impl& s = *impl_;
  std::string body = busText(text, kNoticeChars);
  std::lock_guard lock(s.mu);
  if (s.removed || !s.shown || !s.inRun) return;
  if (s.pendingNotices.size() >= kMaxPendingNotices) return;
  s.pendingNotices.push_back(std::move(body));
  s.wake();
}

bool StatusIcon::shown() const {
  std::lock_guard lock(impl_->mu);
  return impl_->shown;
}

// ---- The process's own icon ----

namespace {
// Never destroyed: a tray thread may still be serving while the process exits.
StatusIcon& processIcon() {
  static StatusIcon* icon = new StatusIcon();
  return *icon;
}
}  // namespace

void Run(const std::string& tip, Callbacks callbacks) { processIcon().run(tip, std::move(callbacks)); }
void Remove() { processIcon().remove(); }
void Notify(std::string_view text) { processIcon().notify(text); }

}  // namespace vimbrel::tray
