/*
 * Builds the two namespaces by running the `ip` command in child processes, and runs code in them
 * on short-lived threads. make() names and creates both sides, then links them, gives them
 * addresses and brings them up; the pair's destructor deletes them. inServer() and inClient() go
 * through inside(), which blocks until its thread ends, and serveInside() uses that to start a
 * server whose sockets belong to the server side.
 */
#include "netns.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vimbrel::testing {

namespace {

std::atomic<int> counter{0};

// Runs `ip` with the arguments; its exit status (or -1 when it could not start).
int ip(std::vector<std::string> args) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    std::vector<char*> argv;
    static char name[] = "ip";
    argv.push_back(name);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("ip", argv.data());
    // Reached only when execvp fails, for example with no `ip` on the PATH; the caller then gets
    // 127. _exit skips the exit handlers and buffered output inherited from the test process.
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::unique_ptr<NetnsPair> NetnsPair::make(const std::string& serverIP, const std::string& clientIP, std::string& why) {
  if (geteuid() != 0) {
    why = "not running as root";
    return nullptr;
  }
  std::unique_ptr<NetnsPair> p(new NetnsPair());
  // The process id separates test programs running side by side, the counter the pairs within one:
  // the first pair of process 4321 gets the tag 4321x0 and the namespaces vbs4321x0 and vbc4321x0.
  const std::string tag = std::to_string(getpid()) + "x" + std::to_string(counter++);
  p->serverNs_ = "vbs" + tag;
  p->clientNs_ = "vbc" + tag;
  p->serverIP_ = serverIP;
  p->clientIP_ = clientIP;
  const std::string vs = "vs" + tag, vc = "vc" + tag;  // interface names stay under 15 bytes
  p->serverLink_ = vs;
  p->clientLink_ = vc;
  if (ip({"netns", "add", p->serverNs_}) != 0) {
    why = "ip netns add failed";
    return nullptr;
  }
  if (ip({"netns", "add", p->clientNs_}) != 0) {
    why = "ip netns add failed";
    ip({"netns", "del", p->serverNs_});
    return nullptr;
  }
  // The order matters: the veth pair must exist before its ends can take addresses. A new
  // namespace starts with lo down, and a side that calls its own address goes through lo.
  const std::vector<std::vector<std::string>> steps = {
      {"link", "add", vs, "netns", p->serverNs_, "type", "veth", "peer", "name", vc, "netns", p->clientNs_},
      {"-n", p->serverNs_, "addr", "add", serverIP + "/24", "dev", vs},
      {"-n", p->clientNs_, "addr", "add", clientIP + "/24", "dev", vc},
      {"-n", p->serverNs_, "link", "set", vs, "up"},
      {"-n", p->clientNs_, "link", "set", vc, "up"},
      {"-n", p->serverNs_, "link", "set", "lo", "up"},
      {"-n", p->clientNs_, "link", "set", "lo", "up"},
  };
  for (const auto& s : steps) {
    if (ip(s) != 0) {
      why = "ip " + s[0] + " " + s[1] + " failed";
      return nullptr;  // the destructor removes the namespaces
    }
  }
  return p;
}

bool NetnsPair::addServerAddress(const std::string& address) const {
  // A /32 covers no neighbours, so the other side needs a route naming the link that leads to it.
  // If the route is refused, the address stays.
  return ip({"-n", serverNs_, "addr", "add", address + "/32", "dev", serverLink_}) == 0 &&
         ip({"-n", clientNs_, "route", "add", address + "/32", "dev", clientLink_}) == 0;
}

bool NetnsPair::addClientAddress(const std::string& address) const {
  return ip({"-n", clientNs_, "addr", "add", address + "/32", "dev", clientLink_}) == 0 &&
         ip({"-n", serverNs_, "route", "add", address + "/32", "dev", serverLink_}) == 0;
}

NetnsPair::~NetnsPair() {
  // Deleting a namespace also removes the veth pair inside it.
  if (!serverNs_.empty()) ip({"netns", "del", serverNs_});
  if (!clientNs_.empty()) ip({"netns", "del", clientNs_});
}

void NetnsPair::inside(const std::string& ns, const std::function<void()>& f) const {
  std::string failure;
  std::thread t([&] {
    const std::string path = "/run/netns/" + ns;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // setns moves only the calling thread, which is why f gets a thread of its own: the caller
    // stays in its namespace.
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
      failure = "cannot enter " + path;
      if (fd >= 0) ::close(fd);
      return;
    }
    ::close(fd);
    f();
  });
  t.join();
  // Thrown here, after the join, because an exception leaving the thread would end the process; f
  // must therefore let none escape.
  if (!failure.empty()) throw std::runtime_error(failure);
}

void NetnsPair::inServer(const std::function<void()>& f) const { inside(serverNs_, f); }
void NetnsPair::inClient(const std::function<void()>& f) const { inside(clientNs_, f); }

ServedInside serveInside(const NetnsPair& ns, http::Handler h) {
  ServedInside out;
  ns.inServer([&] {
    auto l = http::Listener::bind(ns.serverIP() + ":0");
    if (!l) return;
    auto started = http::HttpServer::start(std::move(*l), std::move(h));
    if (!started) return;
    out.server = std::move(*started);
    out.address = out.server->address();
  });
  return out;
}

}  // namespace vimbrel::testing
