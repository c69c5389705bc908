// The icon against a session bus of the test's own (a private dbus-daemon), with a fake
// panel: a StatusNotifierWatcher and a notification service that record what they get.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tray/icon.h"
#include "tray/status_icon.h"
#include "tray/tray.h"

extern char** environ;

namespace vimbrel::tray {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kNotifications = "org.freedesktop.Notifications";

// Tries the predicate at once and then about every 5 ms, until it holds or the limit has passed.
// It may run many times and on a state that other threads change, so it should only look, and take
// whatever lock that state needs.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// ---- A session bus of our own ----

class PrivateBus {
 public:
  // Writes a configuration, starts the daemon with its standard output on a pipe and reads the
  // address from there. A failed start leaves address_ empty instead of throwing, and the tests
  // check for that before they go on.
  PrivateBus() {
    char pattern[] = "/tmp/vimbrel-tray-XXXXXX";
    dir_ = mkdtemp(pattern);
    std::string config = dir_ + "/bus.conf";
    // The configuration names no service folders, so this bus starts no program by itself: the
    // watcher and notification names have an owner only while the fake panel holds them. own="*"
    // is what lets the panel and the icon claim their names.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:path=" << dir_ << "/bus</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both ends of the pipe are close-on-exec, but the copy made on descriptor 1 is not, so the
    // daemon keeps just its standard output.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string configArg = "--config-file=" + config;
    char* argv[] = {const_cast<char*>("dbus-daemon"), configArg.data(), const_cast<char*>("--nofork"),
                    const_cast<char*>("--print-address"), nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go, or the read below would not see the end of the
    // pipe when the daemon exits without printing an address.
    close(out[1]);
    // The daemon prints its address once it listens.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    // The line may come in pieces, so reading goes on until a newline. Each wait is at most 10 s;
    // a timeout, an error or the end of the pipe leaves the line incomplete, and an incomplete
    // line gives no address.
    while (pid_ > 0 && line.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
      char buf[256];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (auto nl = line.find('\n'); nl != std::string::npos) address_ = line.substr(0, nl);
  }
  ~PrivateBus() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Waits for the daemon to exit, so the bus is really gone on return. Resetting pid_ makes a
  // second call, such as the destructor's after a test has stopped the bus, do nothing.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  const std::string& address() const { return address_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string address_;
  pid_t pid_ = -1;
};

// Flushes before closing, so messages still queued on the connection are sent and not lost with
// it.
struct BusCloser {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
using BusPtr = std::unique_ptr<sd_bus, BusCloser>;

// Opens a connection to the given address and not to the process's default bus, so the test's side
// does not depend on the environment. Being marked a bus client makes it introduce itself and
// receive a unique name. The pointer owns the connection from the moment it exists, so each failed
// step also frees it.
BusPtr connectTo(const std::string& address) {
  sd_bus* b = nullptr;
  if (sd_bus_new(&b) < 0) return nullptr;
  BusPtr bus(b);
  if (sd_bus_set_address(b, address.c_str()) < 0 || sd_bus_set_bus_client(b, 1) < 0 || sd_bus_start(b) < 0) {
    return nullptr;
  }
  return bus;
}

// Owns the message and the error of one call. Moving empties the source, so nothing is released
// twice when a Reply is returned by value. Strings read from the message point into it and last
// only as long as the Reply. Since r starts at 0, ok() is true until a result is stored.
struct Reply {
  sd_bus_message* m = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = 0;
  Reply() = default;
  Reply(Reply&& o) noexcept : m(std::exchange(o.m, nullptr)), error(std::exchange(o.error, SD_BUS_ERROR_NULL)), r(o.r) {}
  Reply& operator=(Reply&&) = delete;
  ~Reply() {
    sd_bus_message_unref(m);
    sd_bus_error_free(&error);
  }
  bool ok() const { return r >= 0; }
  std::string errorName() const { return error.name ? error.name : ""; }
};

// Asks the bus itself, so no handler of the name's owner is involved. A call that fails counts as
// "no owner"; a caller that must tell the two apart has to check the connection separately.
bool nameHasOwner(sd_bus* bus, const std::string& name) {
  Reply reply;
  reply.r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", &reply.error, &reply.m, "s", name.c_str());
  int has = 0;
  return reply.ok() && sd_bus_message_read(reply.m, "b", &has) > 0 && has;
}

// ---- The fake panel: a watcher and a notification service on one connection ----

struct Registration {
  std::string service;
  std::string sender;
};

struct Notice {
  std::string app;
  std::uint32_t replaces = 0;
  std::string icon, summary, body;
  std::int32_t timeout = 0;
};

// Once the constructor has started the thread, bus_ belongs to that thread, because an sd-bus
// connection must not be used from two threads at once. Tests read the recorded lists under mu_
// and hand bus calls over through onThread().
class FakeDesktop {
 public:
  explicit FakeDesktop(const std::string& address) : bus_(connectTo(address)) {
    if (!bus_) return;
    sd_bus* b = bus_.get();
    // The objects and the signal match are in place before the names are requested, so a client
    // that sees a name appear finds its object ready. The chain stops at the first failure, and
    // ok() reports it.
    ok_ = sd_bus_add_object_vtable(b, nullptr, "/StatusNotifierWatcher", kWatcher, kWatcherVtable, this) >= 0 &&
          sd_bus_add_object_vtable(b, nullptr, "/org/freedesktop/Notifications", kNotifications,
                                   kNotificationsVtable, this) >= 0 &&
          sd_bus_match_signal(b, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameOwnerChanged", onOwnerChanged, this) >= 0 &&
          sd_bus_request_name(b, kWatcher, 0) >= 0 && sd_bus_request_name(b, kNotifications, 0) >= 0;
    thread_ = std::thread([this] { loop(); });
  }
  ~FakeDesktop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return ok_; }

  std::vector<Registration> registrations() {
    std::lock_guard lock(mu_);
    return registrations_;
  }
  std::vector<Notice> notices() {
    std::lock_guard lock(mu_);
    return notices_;
  }
  // Whether a name that once had an owner lost it.
  bool gone(const std::string& name) {
    // Names are added to gone_ and not taken out again, so this stays true for a name that has
    // since found a new owner. It tells of a past loss, not of the present.
    std::lock_guard lock(mu_);
    return gone_.count(name) > 0;
  }

  // The watcher goes away and comes back, as when the panel restarts.
  bool releaseWatcher() {
    return onThread([this] { return sd_bus_release_name(bus_.get(), kWatcher) >= 0; });
  }
  bool acquireWatcher() {
    return onThread([this] { return sd_bus_request_name(bus_.get(), kWatcher, 0) >= 0; });
  }

 private:
  // Queues f for the loop thread and waits for its result. False means that f failed or that it
  // did not run within 10 s, as happens when the loop has ended. Calling it from the loop thread
  // would just wait for itself until that limit.
  bool onThread(std::function<bool()> f) {
    std::packaged_task<bool()> task(std::move(f));
    auto result = task.get_future();
    {
      // The lock is dropped before the wait, because the loop needs it to fetch the task.
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
    }
    return result.wait_for(10s) == std::future_status::ready && result.get();
  }

  void loop() {
    sd_bus* b = bus_.get();
    while (!stop_) {
      std::vector<std::packaged_task<bool()>> tasks;
      {
        std::lock_guard lock(mu_);
        // Taking the whole queue out lets the tasks run without the lock, so tests can still read
        // the lists while a task waits for the bus.
        tasks.swap(tasks_);
      }
      for (auto& t : tasks) t();
      // One call handles at most one step of work. A positive result goes round again at once, as
      // more may be queued; 0 means idle, and the wait of 20,000 microseconds bounds how late a
      // new task or stop_ is noticed at 20 ms.
      int r = sd_bus_process(b, nullptr);
      if (r < 0) break;
      if (r == 0) sd_bus_wait(b, 20000);
    }
  }

  static int onRegister(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeDesktop*>(userdata);
    const char* service = nullptr;
    if (sd_bus_message_read(m, "s", &service) < 0) return -EINVAL;
    // The bus fills in the sender, so this is the caller's unique connection name, whatever name
    // it passed as the service.
    const char* sender = sd_bus_message_get_sender(m);
    int r = sd_bus_reply_method_return(m, "");
    std::lock_guard lock(self->mu_);
    self->registrations_.push_back({service, sender ? sender : ""});
    return r;
  }

  static int onNotify(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeDesktop*>(userdata);
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    Notice n;
    // The fields have to be read in the order of the signature. The actions and hints are not
    // recorded, but they must be skipped to reach the timeout behind them.
    if (sd_bus_message_read(m, "susss", &app, &n.replaces, &icon, &summary, &body) < 0 ||
        sd_bus_message_skip(m, "asa{sv}") < 0 || sd_bus_message_read(m, "i", &n.timeout) < 0) {
      return -EINVAL;
    }
    n.app = app;
    n.icon = icon;
    n.summary = summary;
    n.body = body;
    std::lock_guard lock(self->mu_);
    self->notices_.push_back(n);
    // The id is the count after adding, so the first notice gets 1 and the next 2. The lock is
    // still held, which keeps the count in step with the notice just stored.
    return sd_bus_reply_method_return(m, "u", static_cast<std::uint32_t>(self->notices_.size()));
  }

  static int onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeDesktop*>(userdata);
    const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
    // A name gained has an empty old owner, and a name handed over has both filled in. Only an old
    // owner with an empty new one is a loss. The signal covers unique connection names too, so
    // gone() can also tell that a connection has closed.
    if (oldOwner[0] != '\0' && newOwner[0] == '\0') {
      std::lock_guard lock(self->mu_);
      self->gone_.insert(name);
    }
    return 0;
  }

  static const sd_bus_vtable kWatcherVtable[];
  static const sd_bus_vtable kNotificationsVtable[];

  BusPtr bus_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::packaged_task<bool()>> tasks_;
  std::vector<Registration> registrations_;
  std::vector<Notice> notices_;
  std::set<std::string> gone_;
};

const sd_bus_vtable FakeDesktop::kWatcherVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", onRegister, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
// sd-bus checks a call against this signature before it runs the handler, so the string and the
// reads in onNotify must change together.
const sd_bus_vtable FakeDesktop::kNotificationsVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", onNotify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// ---- Reading the menu ----

struct MenuNode {
  int id = -1;
  std::map<std::string, std::string> props;  // booleans as "true" / "false"
  std::vector<MenuNode> children;
};

// Reads one a{sv} into the map and leaves the message just behind it. Entering an entry gives 1
// while there are more, 0 at the end of the array and a negative value on failure, which is why r
// is tested again after the loop.
bool readProps(sd_bus_message* m, std::map<std::string, std::string>& props) {
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return false;
  int r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    char type = 0;
    const char* contents = nullptr;
    // A variant can hold any type, so its signature is peeked first and then used to enter it.
    if (sd_bus_message_read(m, "s", &key) < 0 || sd_bus_message_peek_type(m, &type, &contents) < 0 ||
        sd_bus_message_enter_container(m, 'v', contents) < 0) {
      return false;
    }
    if (std::string_view(contents) == "s") {
      const char* s = nullptr;
      if (sd_bus_message_read(m, "s", &s) < 0) return false;
      props[key] = s;
    } else if (std::string_view(contents) == "b") {
      int b = 0;
      if (sd_bus_message_read(m, "b", &b) < 0) return false;
      props[key] = b ? "true" : "false";
    } else {
      // A type the tests do not compare is kept as a mark, such as "?i" for an integer. Its value
      // must still be skipped, since a container cannot be left before it is read to its end.
      props[key] = std::string("?") + contents;
      if (sd_bus_message_skip(m, contents) < 0) return false;
    }
    // Containers are left from the inside out: first the variant, then the dictionary entry.
    if (sd_bus_message_exit_container(m) < 0 || sd_bus_message_exit_container(m) < 0) return false;
  }
  return r >= 0 && sd_bus_message_exit_container(m) >= 0;
}

// Reads one menu item of the form (ia{sv}av): its id, its properties and its children. Each child
// is the same structure wrapped in a variant, so the function enters the variant and calls itself.
// The two exits at the end leave the array of children and then the structure; a failure at any
// depth makes the whole read false.
bool readNode(sd_bus_message* m, MenuNode& node) {
  if (sd_bus_message_enter_container(m, 'r', "ia{sv}av") < 0 || sd_bus_message_read(m, "i", &node.id) < 0 ||
      !readProps(m, node.props) || sd_bus_message_enter_container(m, 'a', "v") < 0) {
    return false;
  }
  int r;
  while ((r = sd_bus_message_enter_container(m, 'v', "(ia{sv}av)")) > 0) {
    MenuNode child;
    if (!readNode(m, child) || sd_bus_message_exit_container(m) < 0) return false;
    node.children.push_back(std::move(child));
  }
  return r >= 0 && sd_bus_message_exit_container(m) >= 0 && sd_bus_message_exit_container(m) >= 0;
}

// ---- The fixture: a bus, a panel, an icon and what its callbacks saw ----

struct Seen {
  std::mutex mu;
  int open = 0, check = 0, quit = 0;
  std::set<std::thread::id> taskThreads;
  std::thread::id quitThread;
  // These two start at the values the quit test rejects, so a quit callback that did not run
  // cannot pass for a good one.
  bool itemOnBusAtQuit = true;
  bool busAtQuit = false;

  // Takes the field as a member pointer, as in count(&Seen::open). It locks mu, which is not
  // recursive, so a test that holds mu itself must let go of it before calling this.
  int count(int Seen::*field) {
    std::lock_guard lock(mu);
    return this->*field;
  }
};

class TrayBus : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
    // The icon's run() is handed no address, so the variable has to be set before a test starts
    // it.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    client_ = connectTo(bus_.address());
    ASSERT_TRUE(client_);
  }
  // Runs after a failed assertion as well. The icon is removed first so that run() returns, and
  // then the thread is joined, because destroying a std::thread that is still joinable ends the
  // process.
  void TearDown() override {
    icon_.remove();
    if (runner_.joinable()) runner_.join();
  }

  void startDesktop() {
    desktop_ = std::make_unique<FakeDesktop>(bus_.address());
    ASSERT_TRUE(desktop_->ok());
  }

  Callbacks callbacks() {
    // The callbacks hold a share of Seen, so an open or check task that finishes late still writes
    // to live memory.
    auto seen = seen_;
    std::string address = bus_.address();
    Callbacks c;
    c.open = [seen] {
      std::lock_guard lock(seen->mu);
      ++seen->open;
      seen->taskThreads.insert(std::this_thread::get_id());
    };
    c.check = [seen] {
      std::lock_guard lock(seen->mu);
      ++seen->check;
      seen->taskThreads.insert(std::this_thread::get_id());
    };
    c.quit = [seen, address, this] {
      // Asked on a connection of its own: is the item still on the bus as quit runs?
      BusPtr probe = connectTo(address);
      std::lock_guard lock(seen->mu);
      ++seen->quit;
      seen->quitThread = std::this_thread::get_id();
      seen->busAtQuit = probe != nullptr;
      // A failed probe also gives false here, so busAtQuit is kept beside it to tell "the item has
      // left" from "the bus could not be asked". startShown() has set itemName_ before a test
      // clicks Quit.
      seen->itemOnBusAtQuit = probe && nameHasOwner(probe.get(), itemName_);
    };
    return c;
  }

  void start(std::string tip = "Vimbrel") {
    runner_ = std::thread([this, tip] { icon_.run(tip, callbacks()); });
  }

  // Waits for the icon to show and learns the name it registered.
  void startShown(std::string tip = "Vimbrel") {
    start(std::move(tip));
    // The fake panel answers before it records, so the two may show in either order.
    ASSERT_TRUE(eventually([&] { return icon_.shown() && !desktop_->registrations().empty(); }));
    auto regs = desktop_->registrations();
    ASSERT_EQ(regs.size(), 1u);
    // The service is the name the later calls are sent to. The sender is the connection's unique
    // name, which goes away when the connection closes, so a test can watch for the two
    // separately.
    itemName_ = regs[0].service;
    trayUnique_ = regs[0].sender;
  }

  // Leaves runner_ not joinable, so TearDown skips its own join.
  void finish() {
    icon_.remove();
    runner_.join();
  }

  // The arguments pass through C variadics, so their types must fit the signature exactly: int for
  // "i", unsigned for "u", const char* for "s". An array is given as its count and then its
  // elements, so "iias" with 0, 0, 1, "label" carries one name, and with 0, -1, 0 it carries none.
  // A variant is given as its type and then its value.
  Reply call(const char* path, const char* interface, const char* member, const char* types, auto... args) {
    Reply reply;
    reply.r = sd_bus_call_method(client_.get(), itemName_.c_str(), path, interface, member, &reply.error, &reply.m,
                                 types, args...);
    return reply;
  }
  Reply menuEvent(int id, const char* kind) {
    return call("/MenuBar", "com.canonical.dbusmenu", "Event", "isvu", id, kind, "s", "", 0u);
  }

  // Gives "<error>" when the property cannot be read, so the comparison fails with a readable
  // text. sd-bus allocates the value and the caller frees it.
  std::string itemString(const char* property) {
    char* value = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_get_property_string(client_.get(), itemName_.c_str(), "/StatusNotifierItem",
                                       "org.kde.StatusNotifierItem", property, &error, &value);
    sd_bus_error_free(&error);
    std::string out = r >= 0 ? value : "<error>";
    free(value);
    return out;
  }

  PrivateBus bus_;
  BusPtr client_;
  std::unique_ptr<FakeDesktop> desktop_;
  StatusIcon icon_;
  std::thread runner_;
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::string itemName_;
  std::string trayUnique_;
};

TEST_F(TrayBus, RegistersOnceAndShowsTheItemsProperties) {
  startDesktop();
  startShown();
  // The last part is taken from the name itself, so any ending without a dash is accepted. What is
  // pinned down is the prefix and the process id.
  EXPECT_EQ(itemName_, "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                           itemName_.substr(itemName_.rfind('-') + 1));
  EXPECT_EQ(itemString("Category"), "ApplicationStatus");
  EXPECT_EQ(itemString("Id"), "vimbrel");
  EXPECT_EQ(itemString("Title"), "Vimbrel");
  EXPECT_EQ(itemString("Status"), "Active");

  // The property calls leave each reply inside its variant.
  Reply menu;
  menu.r = sd_bus_get_property(client_.get(), itemName_.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                               "Menu", &menu.error, &menu.m, "o");
  const char* menuPath = nullptr;
  ASSERT_TRUE(menu.ok());
  ASSERT_GE(sd_bus_message_read(menu.m, "o", &menuPath), 0);
  EXPECT_STREQ(menuPath, "/MenuBar");

  // Starts at 1, so a call that fails and writes nothing cannot be taken for the wanted 0.
  int isMenu = 1;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  EXPECT_GE(sd_bus_get_property_trivial(client_.get(), itemName_.c_str(), "/StatusNotifierItem",
                                        "org.kde.StatusNotifierItem", "ItemIsMenu", &error, 'b', &isMenu),
            0);
  sd_bus_error_free(&error);
  EXPECT_EQ(isMenu, 0) << "a left click activates, the menu comes on a right click";

  Reply pixmap;
  pixmap.r = sd_bus_get_property(client_.get(), itemName_.c_str(), "/StatusNotifierItem",
                                 "org.kde.StatusNotifierItem", "IconPixmap", &pixmap.error, &pixmap.m, "a(iiay)");
  ASSERT_TRUE(pixmap.ok());
  std::int32_t w = 0, h = 0;
  const void* bytes = nullptr;
  std::size_t size = 0;
  ASSERT_GE(sd_bus_message_enter_container(pixmap.m, 'a', "(iiay)"), 0);
  // Must be above 0, since 0 would mean that the array holds no picture.
  ASSERT_GT(sd_bus_message_enter_container(pixmap.m, 'r', "iiay"), 0);
  ASSERT_GE(sd_bus_message_read(pixmap.m, "ii", &w, &h), 0);
  ASSERT_GE(sd_bus_message_read_array(pixmap.m, 'y', &bytes, &size), 0);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  // The wanted bytes are computed here by the icon functions, so this checks that the pixels cross
  // the bus unchanged, not how the picture is decoded.
  std::vector<unsigned char> want = argbBytes(iconPixels(markPng()));
  EXPECT_EQ(std::vector<unsigned char>(static_cast<const unsigned char*>(bytes),
                                       static_cast<const unsigned char*>(bytes) + size),
            want);

  Reply tip;
  tip.r = sd_bus_get_property(client_.get(), itemName_.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                              "ToolTip", &tip.error, &tip.m, "(sa(iiay)ss)");
  ASSERT_TRUE(tip.ok());
  const char *tipIcon = nullptr, *tipTitle = nullptr, *tipText = nullptr;
  ASSERT_GE(sd_bus_message_enter_container(tip.m, 'r', "sa(iiay)ss"), 0);
  ASSERT_GE(sd_bus_message_read(tip.m, "s", &tipIcon), 0);
  ASSERT_GE(sd_bus_message_skip(tip.m, "a(iiay)"), 0);
  ASSERT_GE(sd_bus_message_read(tip.m, "ss", &tipTitle, &tipText), 0);
  EXPECT_STREQ(tipTitle, "Vimbrel");

  // A round trip through the tray's loop, then still one registration.
  EXPECT_TRUE(menuEvent(1, "hovered").ok());
  EXPECT_EQ(desktop_->registrations().size(), 1u);
  EXPECT_EQ(desktop_->registrations()[0].sender, trayUnique_);
  EXPECT_FALSE(trayUnique_.empty());
}

TEST_F(TrayBus, TipIsCutTo127Characters) {
  startDesktop();
  std::string tip;
  // 127 of these characters are 254 bytes. A cut at 127 bytes would split the 64th character after
  // its first byte, so the test shows that characters are counted. The invalid byte added at the
  // end lies behind the cut.
  for (int i = 0; i < 200; ++i) tip += "\xC3\xA9";  // 200 characters, 400 bytes
  tip += "\xFF";
  startShown(tip);
  std::string want;
  for (int i = 0; i < 127; ++i) want += "\xC3\xA9";
  EXPECT_EQ(itemString("Title"), want);
}

TEST_F(TrayBus, MenuLayoutHoldsTheFourItemsInOrder) {
  startDesktop();
  startShown();
  Reply layout = call("/MenuBar", "com.canonical.dbusmenu", "GetLayout", "iias", 0, -1, 0);
  ASSERT_TRUE(layout.ok()) << layout.errorName();
  std::uint32_t revision = 0;
  ASSERT_GE(sd_bus_message_read(layout.m, "u", &revision), 0);
  MenuNode root;
  ASSERT_TRUE(readNode(layout.m, root));
  EXPECT_EQ(root.id, 0);
  EXPECT_EQ(root.props["children-display"], "submenu");
  ASSERT_EQ(root.children.size(), 4u);
  struct Want {
    int id;
    const char* label;
  };
  // The ids do not follow the places: the third item is the separator and Quit, in the last place,
  // has id 2. The -1 stands for "not compared"; the separator's id is only required to differ from
  // the others.
  const Want wants[] = {{1, "Open Vimbrel"}, {3, "Check for updates"}, {-1, nullptr}, {2, "Quit Vimbrel"}};
  std::set<int> ids;
  for (std::size_t i = 0; i < 4; ++i) {
    MenuNode& item = root.children[i];
    ids.insert(item.id);
    EXPECT_TRUE(item.children.empty());
    if (wants[i].label == nullptr) {
      EXPECT_EQ(item.props.at("type"), "separator") << i;
      EXPECT_EQ(item.props.count("label"), 0u);
      continue;
    }
    EXPECT_EQ(item.id, wants[i].id) << i;
    EXPECT_EQ(item.props["label"], wants[i].label) << i;
    EXPECT_EQ(item.props["enabled"], "true") << i;
    EXPECT_EQ(item.props.count("type"), 0u) << i;
  }
  EXPECT_EQ(ids.size(), 4u) << "every item has an id of its own";
  EXPECT_EQ(ids.count(0), 0u) << "0 is the menu itself";

  // A depth of 0 gives the menu alone; a list of names keeps just those properties.
  Reply shallow = call("/MenuBar", "com.canonical.dbusmenu", "GetLayout", "iias", 0, 0, 1, "label");
  ASSERT_TRUE(shallow.ok());
  MenuNode alone;
  ASSERT_GE(sd_bus_message_read(shallow.m, "u", &revision), 0);
  ASSERT_TRUE(readNode(shallow.m, alone));
  EXPECT_TRUE(alone.children.empty());
  EXPECT_TRUE(alone.props.empty());

  // The arguments are two ids, 2 and 3, and then one property name. The answer is expected in the
  // order of the ids asked for.
  Reply group = call("/MenuBar", "com.canonical.dbusmenu", "GetGroupProperties", "aias", 2, 2, 3, 1, "label");
  ASSERT_TRUE(group.ok()) << group.errorName();
  ASSERT_GE(sd_bus_message_enter_container(group.m, 'a', "(ia{sv})"), 0);
  std::vector<std::pair<int, std::string>> labels;
  while (sd_bus_message_enter_container(group.m, 'r', "ia{sv}") > 0) {
    int id = 0;
    std::map<std::string, std::string> props;
    ASSERT_GE(sd_bus_message_read(group.m, "i", &id), 0);
    ASSERT_TRUE(readProps(group.m, props));
    ASSERT_GE(sd_bus_message_exit_container(group.m), 0);
    labels.emplace_back(id, props["label"]);
  }
  EXPECT_EQ(labels, (std::vector<std::pair<int, std::string>>{{2, "Quit Vimbrel"}, {3, "Check for updates"}}));

  Reply show = call("/MenuBar", "com.canonical.dbusmenu", "AboutToShow", "i", 0);
  int needUpdate = 1;
  ASSERT_TRUE(show.ok());
  ASSERT_GE(sd_bus_message_read(show.m, "b", &needUpdate), 0);
  EXPECT_EQ(needUpdate, 0);

  std::uint32_t version = 0;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  EXPECT_GE(sd_bus_get_property_trivial(client_.get(), itemName_.c_str(), "/MenuBar", "com.canonical.dbusmenu",
                                        "Version", &error, 'u', &version),
            0);
  sd_bus_error_free(&error);
  EXPECT_EQ(version, 3u);

  // Kept as functions so that each call is sent inside the loop. The first three name ids that the
  // menu does not have; the last uses a real id, 1, with an unknown property.
  const std::function<Reply()> unknownIds[] = {
      [&] { return call("/MenuBar", "com.canonical.dbusmenu", "GetLayout", "iias", 99, -1, 0); },
      [&] { return menuEvent(99, "clicked"); },
      [&] { return call("/MenuBar", "com.canonical.dbusmenu", "AboutToShow", "i", -5); },
      [&] { return call("/MenuBar", "com.canonical.dbusmenu", "GetProperty", "is", 1, "no-such-property"); },
  };
  for (const auto& send : unknownIds) {
    Reply bad = send();
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(bad.errorName(), "org.freedesktop.DBus.Error.InvalidArgs");
  }
  Reply label = call("/MenuBar", "com.canonical.dbusmenu", "GetProperty", "is", 3, "label");
  const char* text = nullptr;
  ASSERT_TRUE(label.ok());
  ASSERT_GE(sd_bus_message_read(label.m, "v", "s", &text), 0);
  EXPECT_STREQ(text, "Check for updates");
}

TEST_F(TrayBus, ClicksRunOpenAndCheckInTasksOfTheirOwn) {
  startDesktop();
  startShown();
  struct Click {
    const char* what;
    std::function<Reply()> send;
    // The counts are running totals over the table: left click and open make 2 opens, check and
    // grouped check make 2 checks. A row that repeats the totals above it is an input that must
    // start nothing.
    int open, check;  // the counts after it
  };
  const Click clicks[] = {
      {"hover over open", [&] { return menuEvent(1, "hovered"); }, 0, 0},
      {"left click", [&] { return call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", "ii", 10, 20); }, 1, 0},
      {"open", [&] { return menuEvent(1, "clicked"); }, 2, 0},
      {"check", [&] { return menuEvent(3, "clicked"); }, 2, 1},
      {"separator", [&] { return menuEvent(4, "clicked"); }, 2, 1},
      {"menu opened", [&] { return menuEvent(0, "opened"); }, 2, 1},
      {"middle click", [&] { return call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "SecondaryActivate", "ii", 1, 1); }, 2, 1},
      {"scroll", [&] { return call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Scroll", "is", 3, "vertical"); }, 2, 1},
      {"grouped check", [&] {
         // The first 1 is the number of events in the array. The event follows: id 3, "clicked", a
         // variant holding an empty string, and the time 0.
         return call("/MenuBar", "com.canonical.dbusmenu", "EventGroup", "a(isvu)", 1, 3, "clicked", "s", "", 0u);
       }, 2, 2},
  };
  for (const Click& c : clicks) {
    Reply r = c.send();
    EXPECT_TRUE(r.ok()) << c.what << ": " << r.errorName();
    // With >=, a row that should start nothing passes at once, so a stray call is not caught here.
    // The exact counts after the loop catch it.
    EXPECT_TRUE(eventually([&] { return seen_->count(&Seen::open) >= c.open && seen_->count(&Seen::check) >= c.check; }))
        << c.what;
  }
  std::this_thread::sleep_for(100ms);  // nothing more arrives late
  EXPECT_EQ(seen_->count(&Seen::open), 2);
  EXPECT_EQ(seen_->count(&Seen::check), 2);
  EXPECT_EQ(seen_->count(&Seen::quit), 0);
  EXPECT_TRUE(icon_.shown());
  // Taken only after the calls to count(), which lock the same mutex.
  std::lock_guard lock(seen_->mu);
  EXPECT_EQ(seen_->taskThreads.count(runner_.get_id()), 0u) << "never on the tray's own thread";
}

TEST_F(TrayBus, QuitTakesTheItemAwayThenQuitsOnTheTrayThread) {
  startDesktop();
  startShown();
  // Read before the join, since a joined std::thread no longer has the id.
  std::thread::id trayThread = runner_.get_id();
  Reply r = menuEvent(2, "clicked");
  EXPECT_TRUE(r.ok()) << r.errorName();
  runner_.join();  // run() ends by itself
  {
    std::lock_guard lock(seen_->mu);
    EXPECT_EQ(seen_->quit, 1);
    EXPECT_EQ(seen_->quitThread, trayThread);
    EXPECT_TRUE(seen_->busAtQuit);
    EXPECT_FALSE(seen_->itemOnBusAtQuit) << "the icon disappears before quit runs";
  }
  // The fake panel learns of the loss on its own connection and thread, so this has to be waited
  // for even though run() has returned.
  EXPECT_TRUE(eventually([&] { return desktop_->gone(itemName_); }));
  EXPECT_TRUE(eventually([&] { return desktop_->gone(trayUnique_); }));
  EXPECT_FALSE(icon_.shown());
  EXPECT_EQ(seen_->count(&Seen::open), 0);
  // Removed for good: Remove again, Notify and a new run do nothing.
  icon_.remove();
  icon_.notify("after quit");
  // Runs on the test's own thread: a run() that did start again would hang the test here.
  icon_.run("Vimbrel", callbacks());
  EXPECT_EQ(desktop_->registrations().size(), 1u);
  EXPECT_TRUE(desktop_->notices().empty());
}

TEST_F(TrayBus, NoticesCarryTheirFirst255Characters) {
  startDesktop();
  startShown();
  std::string text;
  // Each round holds four characters of 1, 2, 3 and 4 bytes, so 75 rounds make 300 characters in
  // 750 bytes.
  for (int i = 0; i < 75; ++i) text += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // 300 characters
  std::string want;
  for (int i = 0; i < 63; ++i) want += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  // 63 rounds are 252 characters and three more make 255, so the cut falls just before a 4-byte
  // character. If that one counted as two units, a round would be 5 and the text would end after
  // 51 rounds.
  want += "a\xC3\xA9\xE2\x82\xAC";  // 252 + 3
  icon_.notify(text);
  icon_.notify("short");
  icon_.notify("bad \xFF byte");
  ASSERT_TRUE(eventually([&] { return desktop_->notices().size() == 3; }));
  std::vector<Notice> notices = desktop_->notices();
  EXPECT_EQ(notices[0].body, want);
  EXPECT_EQ(notices[1].body, "short");
  // The invalid byte is replaced by U+FFFD, which is three bytes in UTF-8, and the rest of the
  // text is kept.
  EXPECT_EQ(notices[2].body, "bad \xEF\xBF\xBD byte");
  for (const Notice& n : notices) {
    EXPECT_EQ(n.app, "Vimbrel");
    EXPECT_EQ(n.summary, "Vimbrel");
    EXPECT_EQ(n.replaces, 0u);
    EXPECT_EQ(n.timeout, -1);
  }
}

TEST_F(TrayBus, RemoveFromAnotherThreadIsDoneWhenItReturns) {
  startDesktop();
  startShown();
  icon_.notify("before");
  icon_.remove();
  // Asked once and without eventually(), because the removal must be complete by the time remove()
  // returns.
  EXPECT_FALSE(nameHasOwner(client_.get(), itemName_));
  EXPECT_FALSE(icon_.shown());
  icon_.remove();
  icon_.notify("after");
  runner_.join();
  // Once the tray's connection is gone, the bus has handed on all it sent.
  ASSERT_TRUE(eventually([&] { return desktop_->gone(trayUnique_); }));
  std::vector<Notice> notices = desktop_->notices();
  ASSERT_EQ(notices.size(), 1u) << "a notice asked for before the removal still goes out";
  EXPECT_EQ(notices[0].body, "before");
  EXPECT_EQ(seen_->count(&Seen::quit), 0) << "only the menu's Quit runs quit";
}

TEST_F(TrayBus, RemoveBeforeRunKeepsTheIconAway) {
  startDesktop();
  icon_.remove();
  icon_.remove();
  icon_.notify("nothing");
  auto started = std::chrono::steady_clock::now();
  icon_.run("Vimbrel", callbacks());
  // run() is called on this thread and must come back by itself, as nothing is left to end it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_FALSE(icon_.shown());
  // That nothing happens cannot be waited for, so a short pause gives a late message time to
  // arrive before the lists are checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(desktop_->registrations().empty());
  EXPECT_TRUE(desktop_->notices().empty());
}

TEST_F(TrayBus, RegistersAgainWhenTheWatcherComesBack) {
  startDesktop();
  startShown();
  ASSERT_TRUE(desktop_->releaseWatcher());
  // Waiting until the icon knows that the watcher has left puts the next notice surely in the gap.
  ASSERT_TRUE(eventually([&] { return !icon_.shown(); }));
  icon_.notify("while no panel is there");
  ASSERT_TRUE(desktop_->acquireWatcher());
  ASSERT_TRUE(eventually([&] { return desktop_->registrations().size() == 2 && icon_.shown(); }));
  EXPECT_EQ(desktop_->registrations()[1].service, itemName_);
  icon_.notify("back");
  ASSERT_TRUE(eventually([&] { return !desktop_->notices().empty(); }));
  // Notices arrive in the order they were sent, so "back" in first place shows that the one from
  // the gap was dropped and not held for later.
  EXPECT_EQ(desktop_->notices()[0].body, "back");
  finish();
  EXPECT_EQ(desktop_->registrations().size(), 2u);
}

TEST_F(TrayBus, WaitsForAWatcherThatStartsLater) {
  // startShown() cannot be used here, as it waits on a fake panel that does not exist yet.
  start();
  // The item is on the bus, not yet shown.
  std::string prefix = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-";
  ASSERT_TRUE(eventually([&] {
    char** names = nullptr;
    if (sd_bus_list_names(client_.get(), &names, nullptr) < 0) return false;
    bool found = false;
    // Goes through all the names even after a match, because each string has to be freed as well
    // as the array. The ending of the item's name is not known, so the prefix with the process id
    // is what is compared.
    for (char** n = names; n && *n; ++n) {
      if (std::string_view(*n).starts_with(prefix)) found = true;
      free(*n);
    }
    free(names);
    return found;
  }));
  EXPECT_FALSE(icon_.shown());
  startDesktop();
  ASSERT_TRUE(eventually([&] { return icon_.shown() && !desktop_->registrations().empty(); }));
  EXPECT_EQ(desktop_->registrations().size(), 1u);
  finish();
}

TEST_F(TrayBus, EndsWhenTheBusGoesAway) {
  startDesktop();
  startShown();
  bus_.stop();
  // Nobody has called remove(), so this join returns only if run() ends by itself when its
  // connection breaks.
  runner_.join();
  EXPECT_FALSE(icon_.shown());
  EXPECT_EQ(seen_->count(&Seen::quit), 0);
  icon_.notify("no bus");
  icon_.remove();
}

TEST(TrayNoBus, RunReturnsAtOnceWithoutASessionBus) {
  std::string dir = std::filesystem::temp_directory_path() / "vimbrel-tray-no-bus";
  // The first address is well formed but has no socket behind it; the second cannot be parsed as
  // an address. They fail at different steps, and run() must return from both.
  const std::string addresses[] = {"unix:path=" + dir + "/missing", "nonsense"};
  for (const std::string& address : addresses) {
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    StatusIcon icon;
    bool opened = false;
    auto started = std::chrono::steady_clock::now();
    icon.run("Vimbrel", Callbacks{[&] { opened = true; }, {}, {}});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << address;
    EXPECT_FALSE(icon.shown());
    icon.notify("nobody listens");
    icon.remove();
    icon.remove();
    EXPECT_FALSE(opened);
  }
}

// The process's own icon, through tray.h: removed before Run, it never shows.
TEST(TrayProcessIcon, RemovedBeforeRunNeverShows) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  FakeDesktop desktop(bus.address());
  ASSERT_TRUE(desktop.ok());
  // One notice comes before the removal and one after run(), and neither may reach the panel.
  Notify("before anything");
  Remove();
  Remove();
  tray::Run("Vimbrel", Callbacks{});
  Notify("after");
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(desktop.registrations().empty());
  EXPECT_TRUE(desktop.notices().empty());
}

}  // namespace
}  // namespace vimbrel::tray
